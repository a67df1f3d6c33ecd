// The session log's line formats. Pure functions: the same entries always give the same bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvi {

// Selects the on-screen colour; `error` and `warn` map to the file levels ERROR and WARN, `dim` never
// reaches the file, every other tag is INFO.
enum class LogTag { info, ok, warn, error, accent, dim, section };

QString tag_name(LogTag tag);
// The file level of a tag, or nullopt for `dim`.
std::optional<QString> level_for_tag(LogTag tag);

// Reason codes: why a session failed. Printed after "reason=" in log lines and in the result line.
namespace reason {
inline const QString E_INTEGRITY_MISSING = QStringLiteral("E_INTEGRITY_MISSING");
inline const QString E_INTEGRITY_BAD = QStringLiteral("E_INTEGRITY_BAD");
inline const QString E_HW_LEGACY = QStringLiteral("E_HW_LEGACY");
inline const QString E_PORT_OPEN = QStringLiteral("E_PORT_OPEN");
inline const QString E_DFU_NOT_FOUND = QStringLiteral("E_DFU_NOT_FOUND");
inline const QString E_DFU_DRIVER_INSTALL = QStringLiteral("E_DFU_DRIVER_INSTALL");
inline const QString E_CLI_TIMEOUT = QStringLiteral("E_CLI_TIMEOUT");
inline const QString E_PROG_FAILED = QStringLiteral("E_PROG_FAILED");
// A repair found other than exactly one STM32 device in DFU mode and programmed nothing.
inline const QString E_DFU_NOT_SINGLE = QStringLiteral("E_DFU_NOT_SINGLE");
}  // namespace reason

// "[HH:MM:SS] [LEVEL] step=N reason=CODE message": the step part only while a step runs, the reason part
// only when the message carries a code.
QString format_message_line(const QString& ts, const QString& level, std::optional<int> step,
                            const QString& code, const QString& message);

// 56 box-drawing characters.
QString separator_rule();
// "\n{rule}\n  {title}\n{rule}": in the file a blank line, the rule, the indented title and the rule.
QString separator_entry(const QString& title);

// The bytes one flush appends: UTF-8 without byte-order mark, every entry followed by a line break, every
// line break (those inside an entry too) written as CR LF.
QByteArray encode_log_entries(const QStringList& entries);

}  // namespace orvi
