// Runs the updater against a simulated box.
//
//   orvi-demo [--developer] [--headless] [--output DIR]
//
// With a display it opens the sim flavour's window (customer face, or the developer face with
// --developer) as a separate process wired to a temporary simulated host, and cleans the host up when the
// window closes. Without a display (or with --headless) it runs one complete update in this process on
// Qt's offscreen platform, prints the session's log lines, and leaves the log file and a screenshot in the
// output folder.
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

int run_headless(orvi::sim::SimWorld& world, bool developer, const QString& output) {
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
    std::printf("Box found; starting the update (this takes about half a minute)...\n");
    std::fflush(stdout);
    start->click();
    if (!wait_until([&finished] { return finished; }, 300000)) {
        std::fprintf(stderr, "the session did not end\n");
        return 1;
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
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool headless = !has_display();
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--headless") headless = true;
    }
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("developer"), QStringLiteral("Open the developer window.")});
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run one update without a window.")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Where the headless run leaves its log and screenshot."),
                      QStringLiteral("dir"), QDir(QStringLiteral(ORVI_BUILD_DIR)).filePath(QStringLiteral("demo-output"))});
    parser.process(application);

    orvi::sim::SimWorld world;
    if (!world.isValid()) {
        std::fprintf(stderr, "could not set up the simulated host: %s\n", qPrintable(world.errorString()));
        return 1;
    }
    world.addBox();
    const bool developer = parser.isSet(QStringLiteral("developer"));
    return headless ? run_headless(world, developer, parser.value(QStringLiteral("output")))
                    : run_window(world, developer);
}
