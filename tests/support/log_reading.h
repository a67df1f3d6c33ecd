// Reading what a session logged: the log file, its result lines, and the session's buffered entries and
// the developer screen's lines without their time stamps.
#pragma once

#include "host/safe_file.h"
#include "log/log_file.h"
#include "session/session.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace orvi::test {

// A file's text; empty when it cannot be read or is not a regular file (a planted FIFO would block).
inline QString read_text(const QString& path) {
    if (!safe_file::is_regular_file(path)) return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
inline QString log_text() { return read_text(log_file()); }

// The result lines of the sessions in a log text, without their time stamp and duration.
inline QStringList result_lines(const QString& log) {
    static const QRegularExpression re(QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\] \\[INFO\\] (RESULT: .*)  duration=\\d+s\r\n"));
    QStringList found;
    for (auto it = re.globalMatch(log); it.hasNext();) found << it.next().captured(1);
    return found;
}
// The result lines of the sessions in a log text from "RESULT: " on, their duration included.
inline QStringList result_lines_with_duration(const QString& log) {
    QStringList lines;
    for (const QString& line : log.split(QStringLiteral("\r\n"))) {
        if (line.contains(QStringLiteral("] [INFO] RESULT: "))) lines << line.mid(line.indexOf(QStringLiteral("RESULT: ")));
    }
    return lines;
}
// The result line of the last session in the log file, or an empty text.
inline QString result_line() {
    const QStringList lines = result_lines(log_text());
    return lines.isEmpty() ? QString() : lines.last();
}

// "[12:34:56] [INFO] step=3 text" -> "[INFO] step=3 text"; other entries (separators, blocks) unchanged.
inline QString without_time(const QString& entry) {
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QString line = entry;
    return line.remove(stamp);
}

// Every buffered entry of the session, message lines without their time stamp.
inline QStringList file_lines(const UpdateSession& session) {
    QStringList lines;
    for (const QString& entry : session.buffered_entries()) lines << without_time(entry);
    return lines;
}

// Only the message lines (those with a time stamp), without it: "[WARN] step=3 message".
inline QStringList message_lines(const UpdateSession& session) {
    QStringList lines;
    for (const QString& entry : session.buffered_entries()) {
        const QString line = without_time(entry);
        if (line != entry) lines << line;
    }
    return lines;
}

// The messages the developer screen showed (screen-only lines included), without time stamps.
inline QStringList screen_lines(const QStringList& screen) {
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]  $"));
    QStringList lines;
    for (QString text : screen) {
        if (stamp.match(text).hasMatch() || text.startsWith(QLatin1Char('\n'))) continue;
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        lines << text;
    }
    return lines;
}

// Where the lines are missing or out of order in `text`, or an empty text.
inline QString missing_in_order(const QString& text, const QStringList& lines, qsizetype from = 0) {
    qsizetype at = from;
    for (const QString& line : lines) {
        const qsizetype found = text.indexOf(line, at);
        if (found < 0) return QStringLiteral("missing or out of order: ") + line;
        at = found + line.size();
    }
    return {};
}

// The file's text is whole UTF-8 and every line ends in CR LF.
inline bool well_formed(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return false;
    static const QRegularExpression bare_lf(QStringLiteral("(^|[^\r])\n"));
    return !text.contains(bare_lf) && (bytes.isEmpty() || bytes.endsWith("\r\n"));
}

}  // namespace orvi::test
