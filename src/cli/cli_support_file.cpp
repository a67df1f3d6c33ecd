// --support-file: the support file written where asked, and where it went (or why not) printed.
#include "cli/pc_check.h"

#include "cli/cli_options.h"
#include "control/support_file.h"

namespace orvi::cli {

int run_support_file(const QString& destination, const QString& programmer, std::FILE* out) {
    const SupportFileResult result = write_support_file({SUPPORT_FACE_CLI, destination, programmer});
    QString text;
    for (const QString& line : result.left_out) text += line + QLatin1Char('\n');
    text += result.ok ? QStringLiteral("Support file written to %1\n").arg(result.path) : result.error + QLatin1Char('\n');
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
    return result.ok ? EXIT_PASS : EXIT_FAIL;
}

}  // namespace orvi::cli
