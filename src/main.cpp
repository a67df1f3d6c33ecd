// Program entry: choose the log folder, build the window in the face this executable was built for, run
// the event loop.
#include "host/platform.h"
#include "host/sim_timings.h"
#include "log/log_file.h"
#include "session/signal_bridge.h"
#include "session/windows_session_end.h"
#include "ui/app.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include "host/windows_api.h"

#include <windows.h>
#endif

namespace {

// Ends the process with `code` once nothing of ours is left to run: output flushed, then on Windows
// without ExitProcess and its DLL detach handlers. ExitProcess ends every other thread wherever it is (a
// serial wait thread, the system's thread-pool threads) before those handlers run, and a handler that
// needs a lock such a thread held waits forever; the hung process would keep the box's COM port open and
// the next start could not use the box. The console face ends the same way.
[[noreturn]] void end_now(int code) {
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
#ifdef Q_OS_WIN
    // Held while the program runs: the installer and the uninstaller wait for its end.
    orvi::win::hold_running_mutex();
#endif
#ifdef ORVI_PLATFORM_sim
    orvi::set_platform(orvi::make_sim_platform());
    QString timing_error;
    if (!orvi::apply_sim_timings_from_environment(&timing_error)) {
        std::fprintf(stderr, "%s: %s\n", orvi::SIM_TIMINGS_ENV, qPrintable(timing_error));
        return 64;
    }
#else
    orvi::set_platform(orvi::make_qt_platform());
#endif
    orvi::set_log_dir(orvi::resolve_log_dir());

    auto* window = new orvi::App(QStringLiteral(ORVI_UI_MODE));
    window->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<orvi::App> alive(window);
    const auto session = window->session();
#ifdef ORVI_PLATFORM_sim
    // The simulated host shows the block reason as a file beside its device list.
    if (const QString sim_dir = qEnvironmentVariable("ORVI_SIM_DIR"); !sim_dir.isEmpty()) {
        window->windows_session_end().set_block(
            orvi::make_file_shutdown_block(QDir(sim_dir).filePath(QStringLiteral("shutdown_block_reason"))));
    }
#endif
#ifndef Q_OS_WIN
    // Started from a terminal: Ctrl-C is the abort button, a closed terminal (SIGHUP, SIGTERM) a closed
    // window, as in the console face. (A Windows GUI program has no console to receive either.)
    orvi::SignalBridge bridge;
    window->follow_terminal(bridge);
#ifdef ORVI_PLATFORM_sim
    bridge.install(/*session_end_stand_in=*/true);
#else
    bridge.install();
#endif
#endif
    window->show();
    const int rc = application.exec();

    // Closing the window mid-session ends the program without waiting for the worker: the close handler
    // has written and flushed the session's closing lines, so nothing of the log is lost. Leave without
    // running destructors under the worker's feet.
    if (!session->wait_for_worker(0)) end_now(rc);
#ifdef Q_OS_WIN
    // The window's own teardown runs here, before the end (a closed window is only deleted later).
    delete alive.data();
    end_now(rc);
#else
    return rc;
#endif
}
