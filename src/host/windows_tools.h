// The Windows tools the program calls and the command lines it uses. Every tool is run by its absolute
// path below the system folder (never found through PATH), with no console window and a time limit.
#pragma once

#include "host/tool_process.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace orvi {

// The DFU device's USB ids, lowercase hexadecimal; the Windows-tool methods compare the upper-case forms.
inline const QString DFU_VID = QStringLiteral("0483");
inline const QString DFU_PID = QStringLiteral("df11");
// "VID_0483&PID_DF11": how Windows writes the DFU device's ids in instance ids.
QString dfu_instance_id_text();
// Whether a Plug and Play device instance id names the USB device with these ids: it starts with
// USB\VID_xxxx&PID_yyyy (any case) followed by the end, a backslash (serial part) or "&" (interface part),
// so PID_DF11 never matches PID_DF110.
bool usb_instance_id_matches(const QString& instance_id, quint16 vid, quint16 pid);

struct ToolCommand {
    QString tool;                    // short name: pnputil, powershell, wmic, tasklist, cmd
    std::optional<QString> program;  // absolute path, or nullopt when the tool is missing
    QStringList arguments;
    ToolEnvironment environment;     // variables set for this run only
};

ToolCommand pnputil_enum_devices_command();           // /enum-devices /connected
ToolCommand pnputil_enum_drivers_command();           // /enum-drivers
ToolCommand pnputil_add_driver_command(const QString& inf);  // /add-driver {inf} /install
ToolCommand pnputil_legacy_add_command(const QString& inf);  // -i -a {inf} (older Windows)
ToolCommand powershell_dfu_presence_command();        // Get-PnpDevice presence script, system modules only
ToolCommand wmic_usb_dependents_command();            // path Win32_USBControllerDevice get Dependent

// The line the presence script prints when Get-PnpDevice found the DFU device. An exit code of 0 alone is
// no answer: a stub powershell.exe (Wine's exits 0 for anything) or a replaced one would say "present".
inline const QString POWERSHELL_PRESENT_MARKER = QStringLiteral("ORVI-DFU-PRESENT");
// Whether a run of the presence script says the DFU device is present: it ended with exit code 0 and
// printed POWERSHELL_PRESENT_MARKER on a line of its own.
bool powershell_says_present(const ToolResult& result);
ToolCommand tasklist_command();                       // /FO CSV /NH
ToolCommand cmd_ver_command();                        // /c ver

// Runs a command; a missing tool comes back as not_found without starting anything.
ToolResult run_tool_command(const ToolCommand& command, double timeout_s, const QString& working_dir = {});

// Splits tool output (LF line breaks) into entries at blank lines and keeps those `keep` accepts; each
// kept entry is reduced to its non-blank lines with trailing white space removed. Kept entries are joined
// with a blank line.
template <typename Pred>
QString filter_tool_entries(const QString& output, Pred keep);

}  // namespace orvi

#include "host/windows_tools_impl.h"
