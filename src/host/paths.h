// Where the program's resources and the tools it runs are found.
#pragma once

#include <QString>
#include <optional>

namespace orvi {

// Joins a relative path written with backslashes (firmware\Norlem_latest.bin) to a base folder with the
// host's separator.
QString join_path(const QString& base, const QString& rel);

QString resource_path(const QString& rel);
// The shipped programmer first, then an installed STM32CubeProgrammer; empty when neither exists.
QString find_cube_cli();
// The shipped firmware image, or empty.
QString find_bundled_fw();

// Absolute path of a Windows system tool (pnputil, cmd, tasklist, powershell, wmic, or a relative path
// below the system folder), or nullopt when it is missing. Never searches PATH, the current folder or the
// program's folder: the program runs elevated, and whatever sat there would run with administrator rights.
std::optional<QString> system_tool(const QString& name);
// Windows PowerShell 5, else PowerShell 7, else nullopt.
std::optional<QString> powershell_exe();
// Every path a tool is looked for at, in order: powershell_exe()'s for "powershell", system_tool()'s for
// the others. What a message says when the tool is missing.
QStringList tool_places(const QString& name);
// The modules that come with Windows PowerShell: {SystemRoot}\System32\WindowsPowerShell\v1.0\Modules.
QString windows_powershell_modules_dir();

}  // namespace orvi
