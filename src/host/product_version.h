// The version a program answers --version with: the text of the Windows version resource (the project
// version, the commit, and in a packaged build the build time). Include it in entry points only: the
// generated text changes with every commit, and whatever includes it is compiled again.
#pragma once

#include "orvi_product_version.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace orvi {

inline QString product_version() { return QStringLiteral(ORVI_PRODUCT_VERSION); }

// "{program} {product version}"; a development build records no build time, so it adds the time of the
// program file itself.
inline QString version_line(const QString& program, const QString& program_file) {
    QString line = QStringLiteral("%1 %2").arg(program, product_version());
#ifndef ORVI_FROZEN
    const QDateTime built = QFileInfo(program_file).lastModified().toUTC();
    if (built.isValid()) line += QStringLiteral(", program file of %1").arg(built.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss'Z'")));
#else
    (void)program_file;
#endif
    return line;
}

}  // namespace orvi
