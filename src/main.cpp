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
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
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
    if (!session->wait_for_worker(0)) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
