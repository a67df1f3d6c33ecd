// Host diagnostics for the session log: what support needs to know about a PC it never sees (system,
// STM drivers in the driver store, related processes, COM ports, USB devices).
//
// Every collector returns a ready-formatted block (lines indented by two spaces) and never throws: a tool
// that is missing, fails or hangs becomes a line of text in the block. The formatting of tool output is
// kept in pure functions so that tests can feed them any text.
#pragma once

#include "host/platform.h"
#include "host/tool_process.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvi {

// What the Windows-only collectors return elsewhere.
inline const QString NOT_WINDOWS_TEXT = QStringLiteral("  (not Windows — skipping)");

// ---- pure formatting (no tools, no platform) ------------------------------------------------------------

// Entry filters for pnputil output (one entry = the text between blank lines).
bool is_stm_driver_entry(const QString& entry);  // stmicro / stm32 / stmcdc, any case
bool is_stm_usb_entry(const QString& entry);     // vid_0483 / stmicro / stm32 / stmcdc / dfu, any case
bool is_usb_entry(const QString& entry);         // "USB\" or "Universal Serial Bus", exact case

// tasklist /FO CSV /NH: whether a line names a related process (stm, dfu, tollum, stlink, cube), and its
// (image name, process id) when the line has at least two fields.
bool is_related_process_line(const QString& line);
std::optional<std::pair<QString, QString>> parse_tasklist_line(const QString& line);
// The process block for a tasklist output: one "  {name:30s}  PID {pid}" line per related process.
QString format_process_lines(const QString& tasklist_output);

// "0483", or "????" for an absent or zero id.
QString format_usb_id(std::optional<quint16> id);
QString format_port_baseline(const QList<PortEntry>& ports);

// A limit as printed in the time-out lines: 20 -> "20", 0.5 -> "0.5".
QString format_limit(double seconds);

// The blocks made from one tool run; `limit_s` is the limit it ran with.
QString driver_inventory_text(const ToolResult& result, double limit_s);
QString process_snapshot_text(const ToolResult& result, double limit_s);
// The USB snapshot, filtered to STM/DFU entries (full = false) or to every USB entry (full = true).
QString usb_snapshot_text(const ToolResult& result, double limit_s, bool full);
// The "Windows:" line of the system block from a `cmd /c ver` run, or nothing.
std::optional<QString> windows_version_line(const ToolResult& result);

// The programmer's version text from its --version output: the first non-blank line, trimmed, or "?".
QString cube_version_from_output(const QString& output);
// The programmer's version text: the first line that says "version" (any case), else the first line
// holding a letter or a digit, trimmed; nullopt when there is none.
std::optional<QString> cli_version_from_output(const QString& output);
QString session_meta_line(const QString& cli, const QString& cube_version, const QString& bin_file,
                          const QString& fw_size, const QString& fw_sha);

// ---- collectors (run tools through the platform; any thread Qt started) ----------------------------------

QString diag_system_info();
QString diag_driver_inventory();
QString diag_process_snapshot();
QString diag_port_baseline();
QString diag_usb_snapshot();
QString diag_usb_snapshot_full();
// Both snapshots (STM-filtered, all USB devices) from one pnputil run: the DFU wait takes them together.
std::pair<QString, QString> diag_usb_snapshots_both();

// The programmer's version text (first line of --version, trimmed), or "?" when it cannot be had.
QString cube_cli_version(const QString& cli);
// Size in bytes and the first 16 hex digits of the SHA-256 of a firmware image, each "?" on failure.
std::pair<QString, QString> firmware_fingerprint(const QString& bin_file);

}  // namespace orvi
