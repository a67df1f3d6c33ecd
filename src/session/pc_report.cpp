/*
 * Builds the PC check report as a list of text lines, section by section: Windows, folders,
 * Windows tools, serial ports, DFU devices, the driver store, related processes and the
 * programmer. The six Windows tools are started together through run_side_by_side, and their
 * results are stored back into the ToolRun list by index. Later sections then read those results
 * by position: runs[0] for the version line, runs[2] and runs[4] for the DFU count, runs[1] for
 * the driver store and runs[5] for the processes. The order of that list therefore matters.
 * Platform errors are caught and written into the report, so they never end it early.
 */
#include "session/pc_report.h"

#include "session/port_verdict.h"

#include "device/ports.h"
#include "dfu/dfu_census.h"
#include "dfu/dfu_detection.h"
#include "host/background_run.h"
#include "host/build_info.h"
#include "host/config.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/safe_file.h"
#include "host/timings.h"
#include "host/windows_tools.h"
#include "log/diagnostics.h"
#include "log/log_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QSysInfo>

#include <functional>

#ifdef Q_OS_WIN
#include "host/windows_api.h"

#include <aclapi.h>
#include <windows.h>
#endif

namespace orvi {

namespace {

// How many non-empty output lines of each tool are copied into the report; if there are more, a
// single "…" line follows them.
constexpr int FIRST_LINES = 5;

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString yes_no(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

// The leading line break puts an empty line before each section once the lines are joined with LF.
QString heading(const QString& title) { return QStringLiteral("\n== %1 ==").arg(title); }

#ifdef Q_OS_WIN
// The version the kernel reports, not the one an application manifest makes GetVersionEx pretend.
QString kernel_version_text() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // GetModuleHandleW only looks up an already loaded module, and ntdll is loaded in every
    // Windows process. Each failed step returns a text in parentheses, so the report line always
    // has a value.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return QStringLiteral("(ntdll not found)");
    // FARPROC is cast through void* to reach the function pointer type of RtlGetVersion.
    const auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return QStringLiteral("(RtlGetVersion not found)");
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns zero on success; the result is written as major.minor.build.
    if (get(&info) != 0) return QStringLiteral("(RtlGetVersion failed)");
    return QStringLiteral("%1.%2.%3").arg(info.dwMajorVersion).arg(info.dwMinorVersion).arg(info.dwBuildNumber);
}

// Owner and whether the folder's access list is protected from inheritance (the program makes its
// folders below ProgramData that way). Read only.
QString security_text(const QString& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // The descriptor holds the memory that owner and dacl point into, and it is released with
    // LocalFree only after both have been read.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = native(path).toStdWString();
    const DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return QStringLiteral("security not readable (error %1)").arg(rc);
    QString owner_name = QStringLiteral("?");
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    // Name and domain use fixed 256-character buffers. If the lookup fails, for an unknown SID or
    // a name too long for them, the owner stays "?". An empty domain leaves the bare name.
    if (owner && LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)) {
        owner_name = domain_size > 0 ? QStringLiteral("%1\\%2").arg(QString::fromWCharArray(domain),
                                                                     QString::fromWCharArray(name))
                                     : QString::fromWCharArray(name);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The return value is ignored: if the call fails, control stays zero and the list is reported
    // as inherited.
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Freed before the result is built; owned_by_administrators_or_system is given the path, not
    // the descriptor, so nothing freed is read afterwards.
    LocalFree(descriptor);
    return QStringLiteral("owner %1 (%2), access list %3")
        .arg(owner_name,
             win::owned_by_administrators_or_system(path) ? QStringLiteral("Administrators or SYSTEM")
                                                          : QStringLiteral("not Administrators or SYSTEM"),
             (control & SE_DACL_PROTECTED) ? QStringLiteral("protected (not inherited)")
                                           : QStringLiteral("inherited from its parent"));
}
#endif

// Anything not UTF-16LE is described by the console code page of this machine at the time of the
// report.
QString encoding_text(const ToolResult& result) {
    if (result.encoding == ToolTextEncoding::utf16le) return QStringLiteral("UTF-16LE");
#ifdef Q_OS_WIN
    return QStringLiteral("OEM code page %1").arg(GetOEMCP());
#else
    return QStringLiteral("UTF-8 (console encoding of this system)");
#endif
}

// The limit appears only in the timed-out text. The return after the switch covers a status value
// outside the enumeration.
QString status_text(const ToolResult& result, double limit) {
    switch (result.status) {
    case ToolResult::Status::finished:
        return QStringLiteral("ran, exit code %1%2")
            .arg(exit_code_text(result.exit_code), result.crashed ? QStringLiteral(" (crashed)") : QString());
    case ToolResult::Status::timed_out:
        return QStringLiteral("did not finish within %1 s (killed)").arg(format_limit(limit));
    case ToolResult::Status::not_found:
        return QStringLiteral("not found");
    case ToolResult::Status::failed:
        return QStringLiteral("could not be started: %1").arg(result.error_text);
    }
    return QStringLiteral("?");
}

// One row of the tools section. The result is empty until the side-by-side run fills it.
struct ToolRun {
    QString title;
    ToolCommand command;
    double limit = 0;
    ToolResult result;
};

QStringList tool_lines(const ToolRun& run) {
    QStringList lines;
    lines << QStringLiteral("%1: %2").arg(run.title, run.command.program ? native(*run.command.program)
                                                                         : QStringLiteral("(missing)"));
    lines << QStringLiteral("  command: %1").arg(run.command.arguments.join(QLatin1Char(' ')));
    lines << QStringLiteral("  result:  %1").arg(status_text(run.result, run.limit));
    // Only finished or timed-out runs have output to show. Lines are trimmed and blank ones
    // dropped before counting, so "N lines" counts only non-empty lines.
    if (run.result.status == ToolResult::Status::finished || run.result.status == ToolResult::Status::timed_out) {
        QStringList printed;
        for (const QString& line : split_lines(run.result.output)) {
            if (!line.trimmed().isEmpty()) printed << line.trimmed();
        }
        lines << QStringLiteral("  output:  %1 lines, %2").arg(printed.size()).arg(encoding_text(run.result));
        for (const QString& line : printed.mid(0, FIRST_LINES)) lines << QStringLiteral("  | %1").arg(line);
        if (printed.size() > FIRST_LINES) lines << QStringLiteral("  | …");
    }
    return lines;
}

QStringList windows_section() {
    QStringList lines;
    lines << heading(QStringLiteral("Windows"));
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    lines << QStringLiteral("Operating system: %1 (Qt: %2 %3.%4.%5)")
                 .arg(QSysInfo::prettyProductName(), os.name())
                 .arg(os.majorVersion())
                 .arg(os.minorVersion())
                 .arg(os.microVersion());
#ifdef Q_OS_WIN
    lines << QStringLiteral("Kernel version (RtlGetVersion): %1").arg(kernel_version_text());
    lines << QStringLiteral("Code pages: OEM %1, ANSI %2").arg(GetOEMCP()).arg(GetACP());
#else
    lines << QStringLiteral("Kernel: %1 %2 (not Windows: the Windows tool paths run against stand-ins)")
                 .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion());
#endif
    lines << QStringLiteral("Machine: %1, this program built for %2")
                 .arg(QSysInfo::currentCpuArchitecture(), QSysInfo::buildCpuArchitecture());
    QString admin;
    // is_admin can throw PlatformError. The error becomes the line's text, so the rest of the
    // report is still produced.
    try {
        admin = platform().is_admin() ? QStringLiteral("yes") : QStringLiteral("no (the DFU driver cannot be installed)");
    } catch (const PlatformError& error) {
        admin = QStringLiteral("could not be determined: %1").arg(error.message());
    }
    lines << QStringLiteral("Administrator: %1").arg(admin);
    return lines;
}

QStringList folders_section() {
    QStringList lines;
    lines << heading(QStringLiteral("Folders"));
#ifdef Q_OS_WIN
    lines << QStringLiteral("Windows folder (GetSystemWindowsDirectory): %1").arg(win::system_windows_directory());
    lines << QStringLiteral("ProgramData (known folder): %1").arg(win::program_data_folder());
    lines << QStringLiteral("Local AppData (known folder): %1").arg(win::local_app_data_folder());
    lines << QStringLiteral("Program Files (known folder): %1").arg(win::program_files_folder());
#else
    lines << QStringLiteral("SystemRoot: %1").arg(platform().env(QStringLiteral("SystemRoot")));
    lines << QStringLiteral("PROGRAMDATA: %1").arg(platform().env(QStringLiteral("PROGRAMDATA")));
#endif
    lines << QStringLiteral("Resources: %1 (%2)")
                 .arg(native(platform().resource_dir()),
                      QFileInfo(platform().resource_dir()).isDir() ? QStringLiteral("present") : QStringLiteral("MISSING"));
    const QString firmware = find_bundled_fw();
    lines << QStringLiteral("Shipped firmware: %1").arg(firmware.isEmpty() ? QStringLiteral("(not found)") : native(firmware));

    lines << QStringLiteral("Log folder: %1").arg(log_dir());
    lines << QStringLiteral("  Candidates in order (the first whose folders are real folders or can be made is used;"
                            " looked at, nothing made):");
    // Replays the choice of log folder only by looking: exists_no_follow checks each candidate and
    // nothing is created.
    const QStringList candidates = log_dir_candidates();
    // Both sides are cleaned, given forward slashes and compared ignoring case, so "C:\X\logs\"
    // and "c:/x/logs" match.
    const QString chosen = QDir::cleanPath(QDir::fromNativeSeparators(log_dir()));
    // Becomes true at the chosen candidate. Candidates before it are reported as unusable, those
    // after it as not needed.
    bool passed = false;
    for (const QString& candidate : candidates) {
        const bool is_chosen = QDir::cleanPath(QDir::fromNativeSeparators(candidate)).compare(chosen, Qt::CaseInsensitive) == 0;
        QString verdict;
        if (is_chosen) {
            verdict = safe_file::exists_no_follow(candidate)
                          ? QStringLiteral("CHOSEN")
                          : QStringLiteral("CHOSEN (not there yet: made when the report is written)");
            passed = true;
        } else if (!passed) {
            // A candidate that exists but was not chosen was rejected for what it is; one that
            // does not exist could not be made because its parent folder is missing.
            verdict = safe_file::exists_no_follow(candidate) ? QStringLiteral("not usable (a link, a file, or a shared folder not owned by Administrators or SYSTEM, in the place of a folder of ours)")
                                                             : QStringLiteral("not usable (the folder it would be made in is missing)");
        } else {
            verdict = QStringLiteral("not needed");
        }
        lines << QStringLiteral("  - %1: %2").arg(native(candidate), verdict);
    }
    // If no candidate matched the chosen folder, every candidate was reported as unusable, and
    // this note says so.
    if (!passed) lines << QStringLiteral("  (none of them worked: the last one is used and log lines may be lost)");
    lines << QStringLiteral("  Log file: %1 (%2)")
                 .arg(native(log_file()), safe_file::is_regular_file(log_file()) ? QStringLiteral("exists")
                                                                                 : QStringLiteral("not written yet"));
#ifdef Q_OS_WIN
    // The folders below ProgramData are shared by every user: ours must be owned by Administrators or
    // SYSTEM and protected, or a standard user could have prepared them.
    const QString program_data = win::program_data_folder();
    // An empty result means the known folder could not be read, so the security lines are left
    // out.
    if (!program_data.isEmpty()) {
        lines << QStringLiteral("  Security of the folders below ProgramData:");
        // The empty entry checks ProgramData itself, then each level down to the logs folder.
        for (const QString& rel : {QString(), QStringLiteral("\\Norlem"), QStringLiteral("\\Norlem\\OrviUpdater"),
                                   QStringLiteral("\\Norlem\\OrviUpdater\\logs")}) {
            const QString path = program_data + rel;
            if (!safe_file::exists_no_follow(path)) {
                lines << QStringLiteral("  - %1: not there").arg(path);
            } else if (safe_file::is_link(path)) {
                lines << QStringLiteral("  - %1: A LINK (refused by the program)").arg(path);
            } else {
                lines << QStringLiteral("  - %1: %2").arg(path, security_text(path));
            }
        }
    }
#endif
    return lines;
}

}  // namespace

QString pc_check_report(const QString& programmer) {
    QStringList lines;
    lines << QStringLiteral("Orvi Firmware Updater — PC check");
    lines << QStringLiteral("Program: %1 %2 (built %3), platform %4")
                 .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), build_version(), build_date(),
                      platform().name());
    lines << QStringLiteral("Checked: %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    lines << QStringLiteral("Read only: no serial port was opened, no driver installed, no box touched.");
    lines << windows_section();
    lines << folders_section();

    // ---- the tools, each run once, side by side ----
    const Timings& t = timings();
    // Later sections read this list by index: 0 version, 1 drivers, 2 devices, 4 USB devices, 5
    // processes. PowerShell at 3 appears only in the tools listing.
    QList<ToolRun> runs = {
        {QStringLiteral("cmd /c ver"), cmd_ver_command(), t.cmd_ver_timeout, {}},
        {QStringLiteral("pnputil /enum-drivers"), pnputil_enum_drivers_command(), t.pnputil_drivers_timeout, {}},
        {QStringLiteral("pnputil /enum-devices"), pnputil_enum_devices_command(), t.pnputil_snapshot_timeout, {}},
        {QStringLiteral("PowerShell (DFU presence)"), powershell_dfu_presence_command(), t.powershell_timeout, {}},
        {QStringLiteral("wmic (USB devices)"), wmic_usb_dependents_command(), t.wmic_timeout, {}},
        {QStringLiteral("tasklist"), tasklist_command(), t.tasklist_timeout, {}},
    };
    QList<std::function<ToolResult()>> works;
    for (const ToolRun& run : runs) {
        // The command and limit are captured by value, so each work item is independent of the
        // runs list while the tools run.
        works << [command = run.command, limit = run.limit] { return run_tool_command(command, limit); };
    }
    const QList<ToolResult> results = run_side_by_side<ToolResult>(works);
    // value(i) gives a default ToolResult if fewer results come back than runs, so the index never
    // goes out of range.
    for (qsizetype i = 0; i < runs.size(); ++i) runs[i].result = results.value(i);

    lines << heading(QStringLiteral("Windows tools"));
    lines << QStringLiteral("Each run by its path below the Windows folder, with no console window, the null device "
                            "as input and a time limit.");
    for (const ToolRun& run : runs) lines << tool_lines(run);
    lines << QStringLiteral("PowerShell the program would use: %1")
                 .arg(powershell_exe() ? native(*powershell_exe()) : QStringLiteral("(none found)"));
    const QString modules = windows_powershell_modules_dir();
    lines << QStringLiteral("PowerShell module path it uses (system modules only): %1 (%2)")
                 .arg(native(modules), QFileInfo(modules).isDir() ? QStringLiteral("present") : QStringLiteral("MISSING"));
    // A version line is added only when the output of cmd /c ver yields one.
    if (const auto version = windows_version_line(runs[0].result)) lines << version->trimmed();

    // ---- serial ports ----
    lines << heading(QStringLiteral("Serial ports"));
    // Declared outside the try so the DFU count can use it. It stays empty if enumeration throws.
    QList<PortEntry> ports;
    try {
        ports = sorted_ports(platform().list_ports());
        // One verdict is appended per port in input order, so verdicts[i] belongs to ports[i].
        const QList<PortVerdict> verdicts = port_verdicts(ports);
        if (ports.isEmpty()) lines << QStringLiteral("(no serial ports)");
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const PortEntry& port = ports[i];
            const QString kind = verdicts[i].kind == QLatin1String("box")
                                     ? QStringLiteral("an Orvi box's port (STM32 virtual COM port)")
                                 : verdicts[i].kind == QLatin1String("probe")
                                     ? QStringLiteral("unknown serial port (would be probed)")
                                     : QStringLiteral("not a box: %1").arg(verdicts[i].why);
            lines << QStringLiteral("%1  \"%2\"  %3  %4").arg(port.device, port.description, usb_ids_text(port), kind);
        }
    } catch (const PlatformError& error) {
        lines << QStringLiteral("ERROR enumerating ports: %1: %2").arg(error.kind(), error.message());
    }

    // ---- DFU ----
    lines << heading(QStringLiteral("STM32 devices in DFU mode"));
    for (const auto& [method, verdict] : diag_dfu_probe_all()) lines << QStringLiteral("%1: %2").arg(method, verdict);
    int counted = count_dfu_ports(ports);
    // The count is the larger of the serial-port count and one tool's count. pnputil is used
    // first, and wmic only when pnputil did not answer. For example, 0 ports and 2 from pnputil
    // give 2.
    if (runs[2].result.ok()) counted = std::max(counted, count_dfu_in_pnputil_output(runs[2].result.output));
    else if (runs[4].result.ok()) counted = std::max(counted, count_dfu_in_wmic_output(runs[4].result.output));
    // Zero is printed as a number only if a tool answered; a positive count from the ports alone
    // also counts as an answer.
    const bool counting_answered = runs[2].result.ok() || runs[4].result.ok() || counted > 0;
    lines << QStringLiteral("Count: %1").arg(counting_answered ? QString::number(counted)
                                                                 : QStringLiteral("unknown (no counting method answered)"));

    lines << heading(QStringLiteral("DFU driver in the driver store (pnputil /enum-drivers, STM entries)"));
    lines << driver_inventory_text(runs[1].result, runs[1].limit);
    const QString shipped_driver = resource_path(DRIVER_DIR);
    lines << QStringLiteral("Shipped driver package: %1 (%2)")
                 .arg(native(shipped_driver),
                      QFileInfo(shipped_driver).isDir() ? QStringLiteral("present") : QStringLiteral("not in this package"));

    lines << heading(QStringLiteral("Related processes (tasklist)"));
    lines << process_snapshot_text(runs[5].result, runs[5].limit);

    // ---- the programmer: only its version is asked ----
    lines << heading(QStringLiteral("Programmer"));
    // An empty argument means the shipped or installed programmer is searched for.
    const QString cli = programmer.isEmpty() ? find_cube_cli() : programmer;
    if (cli.isEmpty()) {
        lines << QStringLiteral("STM32_Programmer_CLI: not found (neither shipped nor installed)");
    } else {
        lines << QStringLiteral("STM32_Programmer_CLI: %1 (%2)")
                     .arg(native(cli), QFileInfo(cli).isFile() ? QStringLiteral("present") : QStringLiteral("MISSING"));
        // Only the version is asked, so the programmer never connects to a box.
        lines << QStringLiteral("Version: %1").arg(cube_cli_version(cli));
    }
    lines << QString();
    // The final empty line gives the report a trailing LF.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orvi
