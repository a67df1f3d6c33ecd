/*
 * Resolves file locations from a few fixed roots: the platform's resource folder for shipped
 * files, the system root for Windows tools, and Program Files for PowerShell 7. join_path unifies
 * separators, and every finder tests its candidates in order and returns the first existing file.
 * A missing environment variable falls back to the usual folder on C:.
 */
#include "host/paths.h"

#include "host/config.h"
#include "host/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace orvi {

namespace {

// An empty path is rejected before QFileInfo sees it, so it counts as absent rather than naming
// the current folder.
bool is_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString system_root() {
    const QString root = platform().env(QStringLiteral("SystemRoot"));
    return root.isEmpty() ? QStringLiteral("C:\\Windows") : root;
}

}  // namespace

// On a POSIX host, base C:\Windows and rel System32\cmd.exe give C:/Windows/System32/cmd.exe; on
// Windows the native separators turn that into C:\Windows\System32\cmd.exe.
QString join_path(const QString& base, const QString& rel) {
    QString relative = rel;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString root = base;
#ifndef Q_OS_WIN
    // Windows-style bases (C:\Windows) stay as they are apart from the separator.
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    // An empty base yields the relative path alone, with no leading separator.
    if (root.isEmpty()) return QDir::toNativeSeparators(relative);
    if (!root.endsWith(QLatin1Char('/')) && !root.endsWith(QLatin1Char('\\'))) root += QLatin1Char('/');
    return QDir::toNativeSeparators(root + relative);
}

QString resource_path(const QString& rel) { return join_path(platform().resource_dir(), rel); }

QString find_cube_cli() {
    const QString bundled = resource_path(CUBE_BUNDLED_RELPATH);
    if (is_file(bundled)) return bundled;
    for (const QString& candidate : CUBE_DEFAULT_PATHS) {
        if (is_file(candidate)) return candidate;
    }
    return {};
}

QString find_bundled_fw() {
    const QString path = resource_path(BUNDLED_FW_RELPATH);
    return is_file(path) ? path : QString();
}

namespace {

QStringList system_tool_places(const QString& name) {
    static const QHash<QString, QString> relpaths = {
        {QStringLiteral("pnputil"), QStringLiteral("pnputil.exe")},
        {QStringLiteral("cmd"), QStringLiteral("cmd.exe")},
        {QStringLiteral("tasklist"), QStringLiteral("tasklist.exe")},
        {QStringLiteral("powershell"), QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe")},
        {QStringLiteral("wmic"), QStringLiteral("wbem\\WMIC.exe")},
    };
    // A name missing from the table is used as it stands, as a path below the system folder.
    const QString rel = relpaths.value(name, name);
    const QString root = system_root();
    // Sysnative reaches the real 64-bit system folder from a 32-bit process on 64-bit Windows.
    QStringList places;
    // Sysnative is tried first; where it does not exist, the System32 candidate is the one found.
    for (const QString& folder : {QStringLiteral("Sysnative"), QStringLiteral("System32")}) {
        places << join_path(join_path(root, folder), rel);
    }
    return places;
}

QStringList powershell_places() {
    // An unset ProgramFiles falls back to C:\Program Files for the PowerShell 7 candidate.
    QString program_files = platform().env(QStringLiteral("ProgramFiles"));
    if (program_files.isEmpty()) program_files = QStringLiteral("C:\\Program Files");
    return {join_path(system_root(), QStringLiteral("System32\\WindowsPowerShell\\v1.0\\powershell.exe")),
            join_path(program_files, QStringLiteral("PowerShell\\7\\pwsh.exe"))};
}

std::optional<QString> first_file(const QStringList& places) {
    for (const QString& path : places) {
        if (is_file(path)) return path;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> system_tool(const QString& name) { return first_file(system_tool_places(name)); }

std::optional<QString> powershell_exe() { return first_file(powershell_places()); }

QStringList tool_places(const QString& name) {
    // Only the exact name "powershell" takes the PowerShell list, which includes PowerShell 7;
    // system_tool("powershell") looks only below the system folder.
    return name == QLatin1String("powershell") ? powershell_places() : system_tool_places(name);
}

QString windows_powershell_modules_dir() {
    return join_path(system_root(), QStringLiteral("System32\\WindowsPowerShell\\v1.0\\Modules"));
}

}  // namespace orvi
