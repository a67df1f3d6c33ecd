// Runs the updater against a simulated box.
//
//   orvi-demo [--developer] [--headless [--repair-demo]] [--output DIR]
//
// With a display it opens the sim flavour's window (customer face, or the developer face with
// --developer) as a separate process wired to a temporary simulated host, and cleans the host up when the
// window closes. Without a display (or with --headless) it runs one complete update in this process on
// Qt's offscreen platform, prints the session's log lines, and leaves the log file and a screenshot in the
// output folder. With --repair-demo the headless run makes the first programming fail, so the box is left
// in DFU mode, then repairs it from the customer window's repair offer and prints both results.
#include "host/platform.h"
#include "host/sim_platform.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "ui/app.h"
#include "ui/face.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> g_interrupted{false};

// Ctrl-C or a terminal closing: end the window and still remove the simulated host's folder.
void on_interrupt(int) { g_interrupted = true; }

bool has_display() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

int run_window(orvi::sim::SimWorld& world, bool developer) {
    const QString exe = QDir(QStringLiteral(ORVI_BUILD_DIR))
                            .filePath(developer ? QStringLiteral("orvi-updater-dev-sim") : QStringLiteral("orvi-updater-sim"));
    QProcess updater;
    updater.setProcessEnvironment(world.processEnvironment());
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(exe, {});
    if (!updater.waitForStarted()) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(exe));
        return 1;
    }
    std::printf("Simulated box %s (firmware v%s) is attached. Press START in the window; close it to end.\n",
                qPrintable(world.box().device()), qPrintable(world.box().version()));
    std::fflush(stdout);
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    std::signal(SIGHUP, on_interrupt);
    while (!updater.waitForFinished(200)) {
        if (g_interrupted) {
            updater.terminate();
            if (!updater.waitForFinished(3000)) updater.kill();
            updater.waitForFinished(3000);
            return 130;
        }
    }
    return updater.exitCode();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The RESULT lines of the log file, in order.
QStringList result_lines() {
    QFile log(orvi::log_file());
    QStringList results;
    if (!log.open(QIODevice::ReadOnly)) return results;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"))) {
        if (line.contains(QStringLiteral("] RESULT: "))) results << line;
    }
    return results;
}

// Programming fails once (the stand-in programmer's fail mode), START NEW UPDATE, then REPAIR.
bool run_failure_then_repair(orvi::sim::SimWorld& world, orvi::App& app, bool& finished) {
    QPushButton* start = app.face()->run_button();
    world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    std::printf("Box found; starting an update whose programming will fail...\n");
    std::fflush(stdout);
    start->click();
    if (!wait_until([&finished] { return finished; }, 300000)) return false;
    std::printf("First update ended; the box is %s.\n",
                world.box().mode() == orvi::sim::BoxMode::Dfu ? "left in DFU mode" : "not in DFU mode");
    world.setToolMode(QStringLiteral("programmer"), QString());
    finished = false;
    start->click();  // START NEW UPDATE
    if (!wait_until([start] { return start->isEnabled() && start->text() == QStringLiteral("▶  REPAIR"); }, 60000)) {
        std::fprintf(stderr, "no repair was offered\n");
        return false;
    }
    std::printf("Repair offered; starting the repair...\n");
    std::fflush(stdout);
    start->click();
    return wait_until([&finished] { return finished; }, 300000);
}

int run_headless(orvi::sim::SimWorld& world, bool developer, bool repair_demo, const QString& output) {
    world.applyEnvironment();
    orvi::set_platform(std::make_unique<orvi::SimPlatform>(world.root()));
    orvi::set_log_dir(orvi::_resolve_log_dir());

    orvi::App app(developer ? QStringLiteral("developer") : QStringLiteral("customer"));
    app.show();
    bool finished = false;
    QObject::connect(&app, &orvi::App::outcome_shown, [&finished] { finished = true; });

    QPushButton* start = app.face()->run_button();
    if (!wait_until([start] { return start->isEnabled(); }, 30000)) {
        std::fprintf(stderr, "the box was not found\n");
        return 1;
    }
    if (repair_demo) {
        if (!run_failure_then_repair(world, app, finished)) {
            std::fprintf(stderr, "the failure-and-repair run did not end as expected\n");
            return 1;
        }
    } else {
        std::printf("Box found; starting the update (this takes about half a minute)...\n");
        std::fflush(stdout);
        start->click();
        if (!wait_until([&finished] { return finished; }, 300000)) {
            std::fprintf(stderr, "the session did not end\n");
            return 1;
        }
    }
    wait_until([] { return false; }, 300);  // let the outcome paint

    QDir().mkpath(output);
    const QString screenshot = QDir(output).filePath(QStringLiteral("demo-window.png"));
    app.grab().save(screenshot);
    const QString log_copy = QDir(output).filePath(QStringLiteral("orvi_updater.log"));
    QFile::remove(log_copy);
    QFile::copy(orvi::log_file(), log_copy);

    QFile log(orvi::log_file());
    if (log.open(QIODevice::ReadOnly)) std::fwrite(log.readAll().constData(), 1, size_t(log.size()), stdout);
    std::printf("\nLog file:   %s\nScreenshot: %s\n", qPrintable(log_copy), qPrintable(screenshot));
    std::printf("Box now reports firmware v%s\n", qPrintable(world.box().version()));
    if (repair_demo) {
        const QStringList results = result_lines();
        std::printf("\nFirst update: %s\nRepair:       %s\n", qPrintable(results.value(0)), qPrintable(results.value(1)));
        return results.size() == 2 && results[1].contains(QStringLiteral("RESULT: PASS")) ? 0 : 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool headless = !has_display();
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--headless" || QByteArray(argv[i]) == "--repair-demo") headless = true;
    }
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("developer"), QStringLiteral("Open the developer window.")});
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run one update without a window.")});
    parser.addOption({QStringLiteral("repair-demo"),
                      QStringLiteral("Headless: let the first programming fail, then repair the box left in DFU mode.")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Where the headless run leaves its log and screenshot."),
                      QStringLiteral("dir"), QDir(QStringLiteral(ORVI_BUILD_DIR)).filePath(QStringLiteral("demo-output"))});
    parser.process(application);

    orvi::sim::SimWorld world;
    if (!world.isValid()) {
        std::fprintf(stderr, "could not set up the simulated host: %s\n", qPrintable(world.errorString()));
        return 1;
    }
    world.addBox();
    const bool repair_demo = parser.isSet(QStringLiteral("repair-demo"));
    // The repair offer is the customer window's; the demo of it runs there.
    const bool developer = parser.isSet(QStringLiteral("developer")) && !repair_demo;
    return headless ? run_headless(world, developer, repair_demo, parser.value(QStringLiteral("output")))
                    : run_window(world, developer);
}
