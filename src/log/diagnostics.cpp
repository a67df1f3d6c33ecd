/*
 * Gathers the diagnostic blocks of a session log: system info, driver store, running processes,
 * COM ports, USB devices, the command-line tool's version and the firmware's size and digest.
 * Formatters turn a ToolResult into text, and collectors run the tools with limits from timings()
 * and hand the results to them. The tool blocks run inside guarded, which turns any exception into
 * an ERROR line, so one failing block never stops the others. On a host that is not Windows, the
 * Windows tool blocks return NOT_WINDOWS_TEXT instead of running anything.
 */
#include "log/diagnostics.h"


#include "host/timings.h"
#include "host/windows_tools.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtGlobal>
#include <exception>
#include <optional>

namespace orvi {

namespace {

// Stops at the first keyword found; an empty keyword list gives false.
bool contains_any(const QString& text, std::initializer_list<const char*> keywords, Qt::CaseSensitivity cs) {
    for (const char* keyword : keywords) {
        if (text.contains(QLatin1String(keyword), cs)) return true;
    }
    return false;
}

// The error of a run that did not finish, as printed after "ERROR running ...: ".
QString tool_error(const ToolResult& result) {
    // Prefers the detailed text, then the kind, then a fixed fallback.
    if (!result.error_text.isEmpty()) return result.error_text;
    if (!result.error_kind.isEmpty()) return result.error_kind;
    return QStringLiteral("unknown error");
}

QString exception_text(const std::exception& error) { return QString::fromLocal8Bit(error.what()); }

// Runs a collector body; anything it throws becomes the block `on_error(message)`.
template <typename Body, typename OnError>
QString guarded(Body body, OnError on_error) {
    // PlatformError is caught first so its own message() is used, and std::exception after it. The
    // catch-all keeps anything else from leaving the collector.
    try {
        return body();
    } catch (const PlatformError& error) {
        return on_error(error.message());
    } catch (const std::exception& error) {
        return on_error(exception_text(error));
    } catch (...) {
        return on_error(QStringLiteral("unknown error"));
    }
}

}  // namespace

// ---- pure formatting ------------------------------------------------------------------------------------

bool is_stm_driver_entry(const QString& entry) {
    return contains_any(entry, {"stmicro", "stm32", "stmcdc"}, Qt::CaseInsensitive);
}

bool is_stm_usb_entry(const QString& entry) {
    // Wider than the driver filter. "dfu" and "vid_0483" match anywhere in an entry, whatever
    // case.
    return contains_any(entry, {"vid_0483", "stmicro", "stm32", "stmcdc", "dfu"}, Qt::CaseInsensitive);
}

bool is_usb_entry(const QString& entry) {
    // Case-sensitive: "USB\" is the prefix of USB instance ids as pnputil prints them.
    return contains_any(entry, {"USB\\", "Universal Serial Bus"}, Qt::CaseSensitive);
}

// Plain substrings, case-insensitive, so any process name that contains "stm" or "cube" anywhere
// counts too.
bool is_related_process_line(const QString& line) {
    return contains_any(line, {"stm", "dfu", "tollum", "stlink", "cube"}, Qt::CaseInsensitive);
}

std::optional<std::pair<QString, QString>> parse_tasklist_line(const QString& line) {
    // A row such as `"a.exe","1234","Console",…` splits at `","` into `"a.exe`, `1234`, …. A blank
    // or partial line has no separator, gives one part and is skipped.
    const QStringList raw = line.split(QStringLiteral("\",\""));
    if (raw.size() < 2) return std::nullopt;
    // Only spaces and quotes are stripped, and only at the ends of a field.
    const auto strip = [](const QString& part) {
        qsizetype begin = 0;
        qsizetype end = part.size();
        const auto junk = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('"'); };
        while (begin < end && junk(part[begin])) ++begin;
        while (end > begin && junk(part[end - 1])) --end;
        return part.mid(begin, end - begin);
    };
    // The first field is the image name and the second the PID.
    return std::make_pair(strip(raw[0]), strip(raw[1]));
}

QString format_process_lines(const QString& tasklist_output) {
    QStringList lines;
    for (const QString& line : tasklist_output.split(QLatin1Char('\n'))) {
        if (!is_related_process_line(line)) continue;
        if (const auto fields = parse_tasklist_line(line)) {
            // leftJustified pads the name to 30 columns but never cuts a longer one.
            lines << QStringLiteral("  %1  PID %2").arg(fields->first.leftJustified(30), fields->second);
        }
    }
    if (lines.isEmpty()) return QStringLiteral("  (no STM/DFU/Tollum/ST-LINK/Cube processes running)");
    return lines.join(QLatin1Char('\n'));
}

QString format_usb_id(std::optional<quint16> id) {
    // An absent id and an id of zero both print as unknown; 0x483 prints "0483".
    if (!id || *id == 0) return QStringLiteral("????");
    return QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0'));
}

QString format_port_baseline(const QList<PortEntry>& ports) {
    if (ports.isEmpty()) return QStringLiteral("  (no COM ports detected)");
    QStringList lines;
    for (const PortEntry& port : ports) {
        lines << QStringLiteral("  %1  VID:%2 PID:%3  %4")
                     .arg(port.device.leftJustified(8), format_usb_id(port.vid), format_usb_id(port.pid),
                          port.description);
    }
    return lines.join(QLatin1Char('\n'));
}

// At most six significant digits, so 30.0 prints "30" and 2.5 prints "2.5".
QString format_limit(double seconds) { return QString::number(seconds, 'g', 6); }

QString driver_inventory_text(const ToolResult& result, double limit_s) {
    // A timeout is checked before ran() so it gets its own message naming the limit.
    if (result.status == ToolResult::Status::timed_out) {
        return QStringLiteral("  ERROR: pnputil /enum-drivers timed out after %1s").arg(format_limit(limit_s));
    }
    if (!result.ran()) return QStringLiteral("  ERROR running pnputil: %1").arg(tool_error(result));
    // The exit code says nothing useful here: whatever was listed is worth keeping.
    const QString kept = filter_tool_entries(result.output, is_stm_driver_entry);
    return kept.isEmpty() ? QStringLiteral("  (no STM-related drivers found in driver store)") : kept;
}

QString process_snapshot_text(const ToolResult& result, double limit_s) {
    if (result.status == ToolResult::Status::timed_out) {
        return QStringLiteral("  ERROR: tasklist timed out after %1s").arg(format_limit(limit_s));
    }
    if (!result.ran()) return QStringLiteral("  ERROR running tasklist: %1").arg(tool_error(result));
    // The first line of output is added in parentheses when there is one; exit_code_text formats
    // the code.
    if (!result.ok()) {
        // A refused listing ("Access denied") must not read as "no related processes".
        const QString first = result.output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        return QStringLiteral("  ERROR running tasklist: exit code %1%2")
            .arg(exit_code_text(result.exit_code))
            .arg(first.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(first));
    }
    return format_process_lines(result.output);
}

QString usb_snapshot_text(const ToolResult& result, double limit_s, bool full) {
    if (result.status == ToolResult::Status::timed_out) {
        return QStringLiteral("  ERROR: pnputil /enum-devices timed out after %1s").arg(format_limit(limit_s));
    }
    if (!result.ran()) return QStringLiteral("  ERROR running pnputil /enum-devices: %1").arg(tool_error(result));
    // Any non-zero exit is treated as the listing being unavailable, and nothing from it is
    // filtered.
    if (result.exit_code != 0) {
        // Microsoft documents /enum-devices from Windows 10 version 1903; older pnputil refuses it.
        return QStringLiteral("  pnputil /enum-devices unavailable (exit %1)").arg(exit_code_text(result.exit_code));
    }
    const QString kept = full ? filter_tool_entries(result.output, is_usb_entry)
                              : filter_tool_entries(result.output, is_stm_usb_entry);
    if (!kept.isEmpty()) return kept;
    return full ? QStringLiteral("  (no USB devices found via pnputil)")
                : QStringLiteral("  (no STM/DFU-related USB devices currently enumerated)");
}

std::optional<QString> windows_version_line(const ToolResult& result) {
    // A failing cmd prints its error message, which is no Windows version.
    if (!result.ok()) return std::nullopt;
    const QString trimmed = result.output.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Only the last line of the trimmed output is kept as the version.
    const QString ver = trimmed.split(QLatin1Char('\n')).constLast().trimmed();
    return QStringLiteral("  Windows:     %1").arg(ver);
}

QString cube_version_from_output(const QString& output) {
    return cli_version_from_output(output).value_or(QStringLiteral("?"));
}

QString session_meta_line(const QString& cli, const QString& cube_version, const QString& bin_file,
                          const QString& fw_size, const QString& fw_sha) {
    // "?" stands in only for an empty tool path or firmware name. The version, size and digest
    // come as given by their callers, which already use "?" for unknown.
    const auto or_unknown = [](const QString& text) { return text.isEmpty() ? QStringLiteral("?") : text; };
    return QStringLiteral("SESSION_META  cube_cli=%1  cube_version='%2'  firmware=%3  fw_size=%4  fw_sha256=%5")
        .arg(or_unknown(cli), cube_version, or_unknown(bin_file), fw_size, fw_sha);
}

// ---- collectors ---------------------------------------------------------------------------------------------

QString diag_system_info() {
    QStringList lines;
    // Exceptions here add an ERROR line, and the Windows checks below still run.
    try {
        QString machine;
        if (platform().is_windows()) {
            // The architecture Windows itself runs (a 32-bit process on 64-bit Windows sees the W6432 value).
            machine = platform().env(QStringLiteral("PROCESSOR_ARCHITEW6432"));
            if (machine.isEmpty()) machine = platform().env(QStringLiteral("PROCESSOR_ARCHITECTURE"));
        }
        // Qt's answer is used when the variables are empty or the host is not Windows.
        if (machine.isEmpty()) machine = QSysInfo::currentCpuArchitecture();
        const QString os = QStringLiteral("%1 (%2 %3)")
                               .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
        lines << QStringLiteral("  Runtime:     Qt %1").arg(QString::fromLatin1(qVersion()));
        lines << QStringLiteral("  Platform:    %1").arg(os);
        lines << QStringLiteral("  Machine:     %1").arg(machine);
    } catch (const std::exception& error) {
        lines << QStringLiteral("  ERROR collecting platform info: %1").arg(exception_text(error));
    } catch (...) {
        lines << QStringLiteral("  ERROR collecting platform info: unknown error");
    }
    // If the platform query itself throws, the lines gathered so far are returned.
    try {
        if (!platform().is_windows()) return lines.join(QLatin1Char('\n'));
    } catch (...) {
        return lines.join(QLatin1Char('\n'));
    }
    lines << guarded(
        [] {
            return QStringLiteral("  Admin:       %1")
                .arg(platform().is_admin() ? QStringLiteral("True") : QStringLiteral("False"));
        },
        [](const QString& error) { return QStringLiteral("  Admin:       (could not determine: %1)").arg(error); });
    try {
        const auto ver = windows_version_line(run_tool_command(cmd_ver_command(), timings().cmd_ver_timeout));
        if (ver) lines << *ver;
    } catch (...) {
        // A failing `ver` adds no line.
    }
    return lines.join(QLatin1Char('\n'));
}

QString diag_driver_inventory() {
    return guarded(
        []() -> QString {
            if (!platform().is_windows()) return NOT_WINDOWS_TEXT;
            const double limit = timings().pnputil_drivers_timeout;
            // The same limit goes to the formatter so a timeout message names it.
            return driver_inventory_text(run_tool_command(pnputil_enum_drivers_command(), limit), limit);
        },
        [](const QString& error) { return QStringLiteral("  ERROR running pnputil: %1").arg(error); });
}

QString diag_process_snapshot() {
    return guarded(
        []() -> QString {
            if (!platform().is_windows()) return NOT_WINDOWS_TEXT;
            const double limit = timings().tasklist_timeout;
            return process_snapshot_text(run_tool_command(tasklist_command(), limit), limit);
        },
        [](const QString& error) { return QStringLiteral("  ERROR running tasklist: %1").arg(error); });
}

QString diag_port_baseline() {
    return guarded([] { return format_port_baseline(platform().list_ports()); },
                   [](const QString& error) { return QStringLiteral("  ERROR enumerating ports: %1").arg(error); });
}

namespace {
// The snapshot texts (STM-filtered, all USB devices) that `wanted` asks for, from one pnputil run.
QStringList usb_snapshots(const QList<bool>& wanted_full) {
    // pnputil runs at most once, and every requested view is cut from that one result. When the
    // run is skipped (not Windows) or throws, `run` stays empty and `shared` holds that text,
    // which is then given for every flag. After a good run `shared` is empty and unused.
    QStringList texts;
    const auto error_text = [](const QString& error) {
        return QStringLiteral("  ERROR running pnputil /enum-devices: %1").arg(error);
    };
    std::optional<ToolResult> run;
    QString failure;
    const QString shared = guarded(
        [&]() -> QString {
            if (!platform().is_windows()) return NOT_WINDOWS_TEXT;
            run = run_tool_command(pnputil_enum_devices_command(), timings().pnputil_snapshot_timeout);
            return {};
        },
        error_text);
    // One text per flag, in the order given; true asks for all USB devices, false for the
    // STM/DFU-related ones.
    for (const bool full : wanted_full) {
        if (!run) {
            texts << shared;
            continue;
        }
        // Formatting is guarded too, so an exception there becomes an ERROR block for that view
        // only.
        texts << guarded([&]() -> QString { return usb_snapshot_text(*run, timings().pnputil_snapshot_timeout, full); },
                         error_text);
    }
    return texts;
}
}  // namespace

QString diag_usb_snapshot() { return usb_snapshots({false}).value(0); }

QString diag_usb_snapshot_full() { return usb_snapshots({true}).value(0); }

// Both views come from the same pnputil run, so they describe the same moment.
std::pair<QString, QString> diag_usb_snapshots_both() {
    const QStringList texts = usb_snapshots({false, true});
    return {texts.value(0), texts.value(1)};
}

QString cube_cli_version(const QString& cli) {
    try {
        // With no file at that path, "?" comes back without starting anything.
        if (cli.isEmpty() || !QFileInfo(cli).isFile()) return QStringLiteral("?");
        const ToolResult result = run_tool(cli, {QStringLiteral("--version")}, timings().cli_version_timeout);
        // Whatever the tool printed first is kept, even with an error exit: it tells support what it said.
        if (!result.ran()) return QStringLiteral("?");
        return cube_version_from_output(result.output);
    } catch (...) {
        return QStringLiteral("?");
    }
}

std::pair<QString, QString> firmware_fingerprint(const QString& bin_file) {
    const QString unknown = QStringLiteral("?");
    try {
        if (bin_file.isEmpty() || !QFileInfo(bin_file).isFile()) return {unknown, unknown};
        QFile file(bin_file);
        // A missing or unreadable file gives "?" for both values.
        if (!file.open(QIODevice::ReadOnly)) return {unknown, unknown};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 size = 0;
        while (!file.atEnd()) {
            // The file is read in 65536-byte chunks (1 << 16) so a large image is never held
            // whole.
            const QByteArray chunk = file.read(1 << 16);
            // An empty read ends the loop. It is a failure only if the device reports an error,
            // and then both values are unknown.
            if (chunk.isEmpty()) {
                if (file.error() != QFileDevice::NoError) return {unknown, unknown};
                break;
            }
            size += chunk.size();
            hash.addData(chunk);
        }
        // Size and digest come from the same read, so they describe the same bytes.
        return {QString::number(size), QString::fromLatin1(hash.result().toHex().left(16))};
    } catch (...) {
        return {unknown, unknown};
    }
}

std::optional<QString> cli_version_from_output(const QString& output) {
    // Accepts CRLF, lone CR and LF line ends.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression letter_or_digit(QStringLiteral("[\\p{L}\\p{N}]"));
    // The real tool prints a banner first (a rule of dashes, the product name, another rule, a blank
    // line) and only then "STM32CubeProgrammer version: 2.2.1 ".
    const QStringList lines = output.split(breaks);
    // The first line that holds "version" in any case wins, trimmed. A banner followed by
    // "…version: 2.2.1 " gives "…version: 2.2.1".
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("version"), Qt::CaseInsensitive)) return line.trimmed();
    }
    // Otherwise the first line with any letter or digit is used, so a rule made only of dashes is
    // skipped. Output with neither gives nullopt.
    for (const QString& line : lines) {
        if (line.contains(letter_or_digit)) return line.trimmed();
    }
    return std::nullopt;
}

}  // namespace orvi
