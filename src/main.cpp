// Program entry: choose the log folder, build the window in the face this executable was built for, run
// the event loop.
#include "host/platform.h"
#include "host/sim_timings.h"
#include "log/log_file.h"
#include "ui/app.h"

#include <QApplication>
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
    orvi::set_log_dir(orvi::_resolve_log_dir());

    auto* window = new orvi::App(QStringLiteral(ORVI_UI_MODE));
    window->setAttribute(Qt::WA_DeleteOnClose);
    const auto session = window->session();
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
