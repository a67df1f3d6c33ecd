/*
 * Maps each log tag to its on-screen name and its file level, and builds the text the log file
 * holds: message lines, separator entries, and the CR LF, UTF-8 bytes of one flush.
 */
#include "log/log_format.h"

namespace orvi {

QString tag_name(LogTag tag) {
    switch (tag) {
    case LogTag::info: return QStringLiteral("info");
    case LogTag::ok: return QStringLiteral("ok");
    case LogTag::warn: return QStringLiteral("warn");
    case LogTag::error: return QStringLiteral("error");
    case LogTag::accent: return QStringLiteral("accent");
    case LogTag::dim: return QStringLiteral("dim");
    case LogTag::section: return QStringLiteral("section");
    }
    // Reached only for a value outside the seven enumerators, which then reads as info.
    return QStringLiteral("info");
}

std::optional<QString> level_for_tag(LogTag tag) {
    switch (tag) {
    case LogTag::error: return QStringLiteral("ERROR");
    case LogTag::warn: return QStringLiteral("WARN");
    case LogTag::dim: return std::nullopt;
    default: return QStringLiteral("INFO");
    }
}

QString format_message_line(const QString& ts, const QString& level, std::optional<int> step,
                            const QString& code, const QString& message) {
    // For example "12:00:01", "WARN", step 3, code "E_PORT_OPEN" and message "x" give "[12:00:01]
    // [WARN] step=3 reason=E_PORT_OPEN x".
    QString line = QStringLiteral("[%1] [%2] ").arg(ts, level);
    if (step) line += QStringLiteral("step=%1 ").arg(*step);
    if (!code.isEmpty()) line += QStringLiteral("reason=%1 ").arg(code);
    return line + message;
}

QString separator_rule() { return QString(56, QChar(0x2500)); }

QString separator_entry(const QString& title) {
    const QString rule = separator_rule();
    return QStringLiteral("\n%1\n  %2\n%1").arg(rule, title);
}

QByteArray encode_log_entries(const QStringList& entries) {
    QString text;
    for (const QString& entry : entries) {
        text += entry;
        text += QLatin1Char('\n');
    }
    // CR LF becomes LF first so it is not doubled, then a lone CR becomes LF, then every LF
    // becomes CR LF: "a\r\nb\rc" ends as "a\r\nb\r\nc\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
}

}  // namespace orvi
