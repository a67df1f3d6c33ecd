#include "dfu/dfu_driver.h"

#include "dfu/programmer.h"
#include "host/config.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/safe_file.h"
#include "host/timings.h"
#include "host/windows_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvi {

namespace {

const QString INF_NAME = QStringLiteral("STM32Bootloader.inf");

// Reads a regular file without following a link put in its place.
bool read_regular_no_follow(const QString& path, QByteArray* content, QString* error) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
#else
    if (!safe_file::is_regular_file(path)) {
        *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *content = file.readAll();
    return true;
#endif
}

// The driver package is installed from a copy in the protected ProgramData folder of the program (made
// owned by Administrators, Users may only read it): a copy in the user's own profile could be changed by
// any program the user runs between the copy and pnputil's installation as administrator. The user's
// folders remain only for a system that names no ProgramData.
QString stable_base(bool* shared) {
    const QString program_data = platform().env(QStringLiteral("PROGRAMDATA"));
    *shared = !program_data.isEmpty();
    if (*shared) return program_data;
    for (const QString& name : {QStringLiteral("LOCALAPPDATA"), QStringLiteral("APPDATA")}) {
        const QString value = platform().env(name);
        if (!value.isEmpty()) return value;
    }
    return platform().home_dir();
}

// Empties the place for a fresh copy. A link or junction found there is removed itself, never followed,
// and the program's own parent folders must be real folders (below ProgramData: ours, protected), or the
// delete and the copy would land wherever such a link points.
bool clear_stable_dir(const QString& dest, QString* error) {
    bool shared = false;
    const QString base = stable_base(&shared);
    // Norlem is shared with the maker's other software: checked, its permissions left alone; OrviUpdater
    // is ours and protected.
    const QString maker = join_path(base, QStringLiteral("Norlem"));
    const QString own = join_path(base, QStringLiteral("Norlem\\OrviUpdater"));
    for (const QString& owned : {maker, own}) {
        if (safe_file::is_link(owned)) {
            *error = QStringLiteral("%1 is a link").arg(owned);
            return false;
        }
    }
    if (shared && !safe_file::use_maker_shared_dir(maker, error)) return false;
    if (shared && !safe_file::make_shared_dir(own, error)) return false;
    if (!safe_file::remove_tree_no_follow(dest, error)) return false;
    if (safe_file::exists_no_follow(dest)) {
        *error = QStringLiteral("could not remove the old copy");
        return false;
    }
    return true;
}

PnputilAnswer run_pnputil(const ToolCommand& command, const QString& working_dir) {
    const ToolResult r = run_tool_command(command, timings().pnputil_install_timeout, working_dir);
    switch (r.status) {
    case ToolResult::Status::finished: return {r.exit_code, r.output.trimmed()};
    case ToolResult::Status::timed_out: return {std::nullopt, QStringLiteral("timed out")};
    case ToolResult::Status::not_found: return {std::nullopt, QStringLiteral("pnputil.exe not found")};
    case ToolResult::Status::failed: break;
    }
    return {std::nullopt, QStringLiteral("OSError: %1").arg(r.error_text)};
}

// pnputil's code 259 (ERROR_NO_MORE_ITEMS): the package is now in the driver store but was applied to no
// device, typically because the device already has an equal or better driver. Nothing failed, and the
// legacy syntax would only add the same package again; programming tells whether the device is reached.
constexpr int PNPUTIL_ADDED_NOT_APPLIED = 259;
constexpr int PNPUTIL_RESTART_NEEDED = 3010;

bool install_succeeded(const std::optional<int>& rc) {
    return rc && (*rc == 0 || *rc == PNPUTIL_RESTART_NEEDED || *rc == PNPUTIL_ADDED_NOT_APPLIED);
}

}  // namespace

bool dfu_driver_installed(const QString& cube_cli) {
    if (cube_cli.isEmpty() || !QFileInfo(cube_cli).isFile()) return true;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const ToolResult r = run_tool(cube_cli, cli_driver_probe_args(), timings().driver_probe_timeout);
        if (r.status == ToolResult::Status::finished) return !cli_probe_reports_no_device(r.output);
        if (r.status != ToolResult::Status::timed_out || attempt == 2) break;
        // One retry covers a device that is still settling right after it appeared.
        std::this_thread::sleep_for(std::chrono::duration<double>(timings().driver_probe_retry));
    }
    return true;
}

QString dfu_driver_stable_dir() {
    bool shared = false;
    return join_path(stable_base(&shared), QStringLiteral("Norlem\\OrviUpdater\\DFU_Driver"));
}

bool copy_tree_no_follow(const QString& src, const QString& dest, QString* error) {
    if (safe_file::exists_no_follow(dest)) {
        *error = QStringLiteral("%1 already exists").arg(dest);
        return false;
    }
    if (!safe_file::make_dirs(dest, error)) return false;
    const QDir dir(src);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString from = dir.filePath(name);
        const QString to = QDir(dest).filePath(name);
        // A link in the source could point anywhere; copying what it points to would read that with
        // administrator rights. The package carries no links, so one found there is left behind.
        if (safe_file::is_link(from)) continue;
        if (QFileInfo(from).isDir()) {
            if (!copy_tree_no_follow(from, to, error)) return false;
        } else if (safe_file::is_regular_file(from)) {
            QByteArray content;
            if (!read_regular_no_follow(from, &content, error)) return false;
            if (!safe_file::create_exclusive(to, content, error)) {
                *error = QStringLiteral("%1: %2").arg(to, *error);
                return false;
            }
        }
    }
    return true;
}

std::pair<bool, QString> driver_install_verdict(const PnputilAnswer& modern,
                                                const std::function<PnputilAnswer()>& run_legacy) {
    if (!modern.rc) return {false, QStringLiteral("Driver install error (modern syntax): %1").arg(modern.out)};
    PnputilAnswer answer = modern;
    if (!install_succeeded(answer.rc)) {
        // Older Windows only knows the legacy syntax; tried only when the modern call ran and failed.
        const PnputilAnswer legacy = run_legacy();
        if (!install_succeeded(legacy.rc)) {
            return {false, QStringLiteral("pnputil failed (modern rc=%1: %2; legacy rc=%3: %4)")
                               .arg(exit_code_text(*modern.rc), modern.out,
                                    legacy.rc ? exit_code_text(*legacy.rc) : QStringLiteral("None"), legacy.out)};
        }
        answer = {legacy.rc, QStringLiteral("(legacy fallback) %1").arg(legacy.out)};
    }
    if (*answer.rc == PNPUTIL_RESTART_NEEDED) return {true, QStringLiteral("Driver installed — a reboot may be required.")};
    if (*answer.rc == PNPUTIL_ADDED_NOT_APPLIED) {
        return {true, QStringLiteral("Driver added to the driver store but not applied to any device (pnputil rc=259; "
                                     "the device may already have an equal or better driver). %1")
                          .arg(answer.out)};
    }
    return {true, QStringLiteral("pnputil succeeded. %1").arg(answer.out)};
}

std::pair<bool, QString> install_dfu_driver() {
    try {
        const QString src = resource_path(DRIVER_DIR);
        const QString src_inf = join_path(src, INF_NAME);
        if (!QFileInfo(src).isDir()) return {false, QStringLiteral("Driver folder not found at: %1").arg(src)};
        if (!QFileInfo(src_inf).isFile()) return {false, QStringLiteral("%1 not found in: %2").arg(INF_NAME, src)};

        const QString dest = dfu_driver_stable_dir();
        const QString dest_inf = join_path(dest, INF_NAME);
        // Windows' signature check of the catalog fails from the package's temporary unpack folder and
        // passes from a stable one. An old copy is replaced, never merged.
        QString error;
        if (!clear_stable_dir(dest, &error) || !copy_tree_no_follow(src, dest, &error)) {
            return {false, QStringLiteral("Could not copy driver folder to %1: %2").arg(dest, error)};
        }

        return driver_install_verdict(run_pnputil(pnputil_add_driver_command(dest_inf), dest),
                                      [&] { return run_pnputil(pnputil_legacy_add_command(dest_inf), dest); });
    } catch (const std::exception& error) {
        return {false, QStringLiteral("Driver install error: %1").arg(QString::fromLocal8Bit(error.what()))};
    }
}

}  // namespace orvi
