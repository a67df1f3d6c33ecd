#include "host/platform.h"

#include "host/timings.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <mutex>

#ifdef Q_OS_WIN
#include "host/windows_api.h"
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
#ifdef Q_OS_WIN
    // The tools are console programs; without this every call would flash a console window.
    win::hide_console_window(*process);
#endif
    return process;
}

QString Platform::env(const QString& name) const {
    return QProcessEnvironment::systemEnvironment().value(name);
}

QString Platform::home_dir() const { return QDir::homePath(); }

}  // namespace orvi
