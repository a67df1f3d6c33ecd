// Grabs the developer window into a PNG, running offscreen against the simulated host:
//   QT_QPA_PLATFORM=offscreen developer_screenshot docs/developer.png           (programming, mid-session)
//   QT_QPA_PLATFORM=offscreen developer_screenshot docs/developer-done.png done (after a successful update)
#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "support/sim_host.h"
#include "ui/app.h"
#include "ui/developer_log_view.h"
#include "ui/developer_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextDocument>
#include <cstdio>

using namespace orvi;

// Builds a simulated host with shortened timings and one box, opens the developer window, starts a
// session, waits for the moment to grab, then saves the window as a PNG. It exits with 2 on bad
// arguments, and with 1 if the host is invalid, the moment was never reached or the save failed.
int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: developer_screenshot OUTPUT.png [done]\n");
        return 2;
    }
    const bool after_session = argc == 3 && QString::fromLocal8Bit(argv[2]) == QLatin1String("done");
    Timings t;
    t.pre_gv_attempts = {0.0, 0.1, 0.1};
    t.port_open_attempts = {0.0, 0.1, 0.2, 0.2, 0.2};
    t.gv_read_secs = 0.5;
    t.dfu_wait_timeout = 5.0;
    test::SimHost host(t);
    if (!host.valid()) return 1;
    host.add_box();
    // Only the mid-session shot slows the programmer, leaving time to catch step 4 at work; the
    // "done" shot runs at the normal pace to the end.
    if (!after_session) host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.4"));

    App window(QStringLiteral("developer"));
    window.show();
    auto* face = static_cast<DeveloperFace*>(window.face());
    // Pumps events in slices of at most 20 ms until done() holds or timeout_ms has passed, then
    // tests done() once more, so a condition met during the last slice still counts.
    auto wait_for = [&](auto done, int timeout_ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    // Waits up to 5 s for the port scan to list a port before start is pressed.
    wait_for([&] { return face->vcp_cb()->count() > 0; }, 5000);
    face->run_button()->click();
    bool reached = false;
    if (after_session) {
        reached = wait_for([&] { return face->run_button()->isEnabled(); }, 90000);
    } else {
        reached = wait_for(
            [&] {
                return face->step_state(3) == StepState::active &&
                       face->log_view()->document()->toPlainText().contains(QStringLiteral("Download in Progress"));
            },
            60000);
        // A few progress steps later, so the log shows the programmer at work.
        wait_for([] { return false; }, 1500);
    }
    if (!reached) std::fprintf(stderr, "the session never reached the moment to grab\n");
    face->log_view()->flush_pending();
    QCoreApplication::processEvents();
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    // Ends the session at once and waits up to 30 s for its worker, so the program does not exit
    // with the session still running.
    window.session()->abort_immediately();
    window.session()->wait_for_worker(30000);
    return saved && reached ? 0 : 1;
}
