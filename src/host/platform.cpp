#include "host/platform.h"

#include "host/timings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <mutex>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace orvi {

namespace {
std::unique_ptr<Platform> g_platform;
std::mutex g_timings_mutex;
Timings g_timings;
}  // namespace

Platform& platform() {
    if (!g_platform) {
        g_platform = make_qt_platform();
    }
    return *g_platform;
}

void set_platform(std::unique_ptr<Platform> value) { g_platform = std::move(value); }

const Timings& timings() { return g_timings; }

void set_timings(const Timings& value) {
    std::lock_guard lock(g_timings_mutex);
    g_timings = value;
}

std::unique_ptr<QProcess> Platform::new_process() const {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A child started with a pipe as its input that is never closed may wait for the end of that input
    // (wmic and older PowerShell do on Windows) until its time limit. No tool is ever fed anything, so
    // every one reads the null device and sees the end of its input at once.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(child_environment());
#ifdef Q_OS_WIN
    // The tools are console programs; without this every call would flash a console window.
    win::hide_console_window(*process);
#else
    // A group of its own: the terminal's Ctrl-C goes to its foreground group, which is the updater's.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    return process;
}

QProcessEnvironment Platform::child_environment() const {
    // The stand-in for the system's environment block on a POSIX host: a fixed PATH and the few variables
    // the system itself sets, plus the simulated machine's folder; nothing else of the caller's.
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment system;
    system.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    for (const char* name : {"HOME", "LANG", "ORVI_SIM_DIR"}) {
        const QString key = QString::fromLatin1(name);
        if (caller.contains(key)) system.insert(key, caller.value(key));
    }
    const QString system_root = env(QStringLiteral("SystemRoot"));
    if (!system_root.isEmpty()) system.insert(QStringLiteral("SystemRoot"), system_root);
    system.insert(QStringLiteral("TEMP"), QStringLiteral("/tmp"));
    system.insert(QStringLiteral("TMP"), QStringLiteral("/tmp"));
    return system;
}

void kill_process(QProcess& process) {
#ifndef Q_OS_WIN
    // The child leads its own group (new_process): the group goes, grandchildren included.
    const qint64 pid = process.processId();
    if (pid > 0 && process.state() != QProcess::NotRunning) ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
}

std::optional<bool> Platform::usb_device_present(quint16, quint16) const { return std::nullopt; }
std::optional<QList<UsbDevice>> Platform::usb_devices(quint16, quint16) const { return std::nullopt; }

void Platform::before_port_call(PortCall, const QString&) const {}

QString Platform::env(const QString& name) const {
    return QProcessEnvironment::systemEnvironment().value(name);
}

QString Platform::home_dir() const { return QDir::homePath(); }

bool Platform::show_file_in_folder(const QString& path, QString* error) const {
    return open_folder(QFileInfo(path).absolutePath(), error);
}

QString Platform::user_folder(UserFolder folder) const {
    // On Windows Qt asks the shell for the known folders (SHGetKnownFolderPath), not the environment.
    const QString path = QStandardPaths::writableLocation(folder == UserFolder::desktop
                                                              ? QStandardPaths::DesktopLocation
                                                              : QStandardPaths::DocumentsLocation);
    // Elsewhere an unset folder falls back to the home folder itself, which is no Desktop.
    if (path.isEmpty() || QDir(path) == QDir(home_dir())) return {};
    return path;
}

}  // namespace orvi
