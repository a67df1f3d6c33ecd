/*
 * Builds the command lines for the Windows tools (pnputil, PowerShell, wmic, tasklist, cmd) as
 * ToolCommand values and runs them. It also holds the helpers that match USB instance ids and cut
 * tool output into entries. Most builders take the tool's path from system_tool; the presence
 * check takes it from powershell_exe. When the tool is missing, the empty program makes
 * run_tool_command return a not_found result without starting a process. The presence script's
 * output is read back by powershell_says_present, and split_tool_entries with tidy_tool_entry are
 * the two steps filter_tool_entries uses.
 */
#include "host/windows_tools.h"

#include <algorithm>

#include "host/paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace orvi {

// The lowercase ids are upper-cased to match how Windows writes them: "0483" and "df11" give
// "VID_0483&PID_DF11".
QString dfu_instance_id_text() {
    return QStringLiteral("VID_%1&PID_%2").arg(DFU_VID.toUpper(), DFU_PID.toUpper());
}

bool usb_instance_id_matches(const QString& instance_id, quint16 vid, quint16 pid) {
    // Each id is formatted as four zero-padded hexadecimal digits, lowercase (0x483 gives "0483").
    // The case-insensitive comparison below accepts the upper-case form Windows uses.
    const QString prefix = QStringLiteral("USB\\VID_%1&PID_%2")
                               .arg(vid, 4, 16, QLatin1Char('0'))
                               .arg(pid, 4, 16, QLatin1Char('0'));
    if (!instance_id.startsWith(prefix, Qt::CaseInsensitive)) return false;
    // The id is exactly the prefix, with no serial or interface part after it.
    if (instance_id.size() == prefix.size()) return true;
    // The character right after the prefix decides. "USB\VID_0483&PID_DF11\123" has a backslash
    // and "…&MI_00" has "&", so both match. "…PID_DF110" has '0' and does not.
    const QChar next = instance_id.at(prefix.size());
    return next == QLatin1Char('\\') || next == QLatin1Char('&');
}

namespace {
ToolCommand system_command(const QString& tool, const QStringList& arguments) {
    return ToolCommand{tool, system_tool(tool), arguments};
}
}  // namespace

ToolCommand pnputil_enum_devices_command() {
    return system_command(QStringLiteral("pnputil"), {QStringLiteral("/enum-devices"), QStringLiteral("/connected")});
}

ToolCommand pnputil_enum_drivers_command() {
    return system_command(QStringLiteral("pnputil"), {QStringLiteral("/enum-drivers")});
}

ToolCommand pnputil_add_driver_command(const QString& inf) {
    return system_command(QStringLiteral("pnputil"), {QStringLiteral("/add-driver"), inf, QStringLiteral("/install")});
}

ToolCommand pnputil_legacy_add_command(const QString& inf) {
    return system_command(QStringLiteral("pnputil"), {QStringLiteral("-i"), QStringLiteral("-a"), inf});
}

ToolCommand powershell_dfu_presence_command() {
    // The trailing '*' makes Get-PnpDevice accept the device and any of its interface instances.
    const QString target = QStringLiteral("USB\\%1*").arg(dfu_instance_id_text());
    // The module is imported by its absolute path below the system folder: a module of the same name
    // anywhere else is never loaded, whatever the module path says. A failed import ends the script
    // (exit 1: not seen).
    QString module = join_path(windows_powershell_modules_dir(), QStringLiteral("PnpDevice"));
    // The path sits inside a single-quoted PowerShell literal, so each quote is doubled; a single
    // quote left as it is would end the literal early.
    module.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString script =
        QStringLiteral("Import-Module -Name '%1' -ErrorAction Stop; "
                       "if (Get-PnpDevice -InstanceId '%2' -PresentOnly -ErrorAction SilentlyContinue) "
                       "{ Write-Output '%3'; exit 0 } else { exit 1 }")
            .arg(module, target, POWERSHELL_PRESENT_MARKER);
    const std::optional<QString> program = powershell_exe();
    // PowerShell loads Get-PnpDevice from the first module folder that has it, and the inherited module
    // path starts with the user's Documents: a module planted there would run as administrator. The path
    // is limited to the modules that come with Windows (and with PowerShell 7 itself, when that runs).
    QStringList module_folders;
    // Any PowerShell other than powershell.exe gets its own Modules folder first. When no
    // PowerShell was found, only the Windows folder is listed, and run_tool_command then reports
    // not_found anyway.
    if (program && !program->endsWith(QStringLiteral("powershell.exe"), Qt::CaseInsensitive)) {
        module_folders << join_path(QFileInfo(*program).absolutePath(), QStringLiteral("Modules"));
    }
    module_folders << windows_powershell_modules_dir();
    return ToolCommand{QStringLiteral("powershell"),
                       program,
                       {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                        QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-Command"),
                        script},
                       {{QStringLiteral("PSModulePath"), module_folders.join(QLatin1Char(';'))}}};
}

// Both conditions are needed. A non-zero exit is never "present", and the output must hold the
// marker on its own line. Trimming removes the '\r' a CRLF line leaves, so "ORVI-DFU-PRESENT\r"
// still counts.
bool powershell_says_present(const ToolResult& result) {
    if (!result.ok()) return false;
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.trimmed() == POWERSHELL_PRESENT_MARKER; });
}

ToolCommand wmic_usb_dependents_command() {
    return system_command(QStringLiteral("wmic"), {QStringLiteral("path"), QStringLiteral("Win32_USBControllerDevice"),
                                                   QStringLiteral("get"), QStringLiteral("Dependent")});
}

// CSV with no header gives one quoted row per process, the form parse_tasklist_line splits.
ToolCommand tasklist_command() {
    return system_command(QStringLiteral("tasklist"), {QStringLiteral("/FO"), QStringLiteral("CSV"), QStringLiteral("/NH")});
}

ToolCommand cmd_ver_command() { return system_command(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("ver")}); }

// A missing program is reported with the same fields a failed run fills. tool_error in the
// diagnostics prefers error_text, so this reads as "pnputil not found", for example.
ToolResult run_tool_command(const ToolCommand& command, double timeout_s, const QString& working_dir) {
    if (!command.program) {
        ToolResult missing;
        missing.status = ToolResult::Status::not_found;
        missing.error_kind = QStringLiteral("FileNotFoundError");
        missing.error_text = QStringLiteral("%1 not found").arg(command.tool);
        return missing;
    }
    return run_tool(*command.program, command.arguments, timeout_s, working_dir, command.environment);
}

QStringList split_tool_entries(const QString& output) {
    QString text = output;
    // CRLF is turned into LF first, so the blank line between two entries ("\r\n\r\n") becomes the
    // "\n\n" the split looks for.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QStringLiteral("\n\n"));
}

QString tidy_tool_entry(const QString& entry) {
    // "\s+$" removes trailing white space, including a stray '\r'. Lines that are blank after
    // trimming are dropped, so a run of three line breaks leaves no empty line in the entry.
    static const QRegularExpression trailing(QStringLiteral("\\s+$"));
    QStringList lines;
    for (QString line : entry.split(QLatin1Char('\n'))) {
        line.remove(trailing);
        if (!line.trimmed().isEmpty()) lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orvi
