// Helpers shared by the developer window's tests: opening the window, reading its live log (text and the
// colour a piece of it was drawn in) and writing the simulated ports file.
#pragma once

#include "ui/app.h"
#include "ui/developer_log_view.h"
#include "ui/developer_window.h"

#include <QColor>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

namespace orvi::test {

inline const QString STM_DESCRIPTION = QStringLiteral("STMicroelectronics Virtual COM Port (%1)");

// One line of the ports file: device, description, vid, pid, pty path (empty: not openable).
inline QString port_line(const QString& device, const QString& description, const QString& vid = QStringLiteral("0483"),
                         const QString& pid = QStringLiteral("5740")) {
    return QStringLiteral("%1\t%2\t%3\t%4\t").arg(device, description, vid, pid);
}

inline bool write_ports(const QString& sim_dir, const QStringList& lines) {
    QSaveFile file(sim_dir + QStringLiteral("/ports"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return file.commit();
}

// The developer window, shown; it detects the programmer and lists the ports as it opens.
inline std::unique_ptr<App> open_developer_window() {
    auto app = std::make_unique<App>(QStringLiteral("developer"));
    app->show();
    return app;
}

inline DeveloperFace* face_of(const App& app) { return static_cast<DeveloperFace*>(app.face()); }

// The live log's text once everything posted so far has been inserted.
inline QString log_text(const App& app) {
    QCoreApplication::processEvents();
    face_of(app)->log_view()->flush_pending();
    return face_of(app)->log_view()->document()->toPlainText();
}

inline QStringList log_lines(const App& app) {
    QStringList lines = log_text(app).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Text colour and weight of the character at the start of the first occurrence of `needle` after `from`.
struct DrawnAs {
    QColor color;
    bool bold = false;
    bool found = false;
};
inline DrawnAs drawn_as(const App& app, const QString& needle, int from = 0) {
    QTextDocument* doc = face_of(app)->log_view()->document();
    const QTextCursor hit = doc->find(needle, from);
    if (hit.isNull()) return {};
    QTextCursor at(doc);
    at.setPosition(hit.selectionStart() + 1);  // the format of the character before the cursor
    const QTextCharFormat format = at.charFormat();
    return {format.foreground().color(), format.fontWeight() >= QFont::Bold, true};
}

}  // namespace orvi::test
