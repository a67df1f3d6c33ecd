// Runs the updater against a simulated box.
//
//   orvi-demo [--developer] [--headless] [--output DIR]
//
// With a display it opens the sim flavour's window (customer face, or the developer face with
// --developer) as a separate process wired to a temporary simulated host, and cleans the host up when the
// window closes. Without a display (or with --headless) it runs the console face's sim flavour
// (orvi-updater-cli-sim) the same way: one complete update printed on the terminal, Ctrl-C as its abort
// button; the log file is copied to the output folder before the host is removed. With --repair-demo the
// first programming fails, leaving the box in DFU mode, and a second run with --repair repairs it.
#include "simulator/sim_world.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_hung_up{false};

// Ctrl-C or a terminal closing: end the window and still remove the simulated host's folder.
void on_interrupt(int) { g_interrupted = true; }
void on_hangup(int) { g_hung_up = true; }
void on_headless_interrupt(int) { ++g_interrupts; }

bool has_display() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

int run_window(orvi::sim::SimWorld& world, bool developer) {
    const QString exe = QDir(QStringLiteral(ORVI_BUILD_DIR))
                            .filePath(developer ? QStringLiteral("orvi-updater-dev-sim") : QStringLiteral("orvi-updater-sim"));
    QProcess updater;
    updater.setProcessEnvironment(world.processEnvironment());
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(exe, {});
    if (!updater.waitForStarted()) {
        std::fprintf(stderr, "could not start %s (scripts/run.sh builds it)\n", qPrintable(exe));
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

int run_headless(orvi::sim::SimWorld& world, bool developer, const QString& output, const QStringList& args) {
    if (developer) std::printf("(--developer has no window to open here; the console face shows every line with --verbose.)\n");
    const QString exe = QDir(QStringLiteral(ORVI_BUILD_DIR)).filePath(QStringLiteral("orvi-updater-cli-sim"));
    QProcess updater;
    updater.setProcessEnvironment(world.processEnvironment());
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    // The updater gets a process group of its own, so Ctrl-C on the terminal reaches neither it nor the
    // programmer it runs: this launcher passes each Ctrl-C on to the updater alone, which then aborts by
    // its own rules (a programmer hit by the terminal's Ctrl-C would die mid-write instead).
    updater.setChildProcessModifier([] { ::setpgid(0, 0); });
    std::printf("Simulated box %s (firmware v%s) is attached; running %s (about half a minute).\n\n",
                qPrintable(world.box().device()), qPrintable(world.box().version()), qPrintable(exe));
    std::fflush(stdout);
    std::signal(SIGINT, on_headless_interrupt);
    std::signal(SIGTERM, on_hangup);
    std::signal(SIGHUP, on_hangup);
    updater.start(exe, developer ? args + QStringList{QStringLiteral("--verbose")} : args);
    if (!updater.waitForStarted()) {
        std::fprintf(stderr, "could not start %s (scripts/run.sh builds it)\n", qPrintable(exe));
        return 1;
    }
    bool hangup_sent = false;
    int interrupts_sent = 0;
    while (!updater.waitForFinished(100)) {
        for (; interrupts_sent < g_interrupts; ++interrupts_sent) ::kill(pid_t(updater.processId()), SIGINT);
        if (g_hung_up && !hangup_sent) {
            hangup_sent = true;
            ::kill(pid_t(updater.processId()), SIGHUP);
        }
    }
    const int rc = updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : 1;

    QString programdata;
    for (const auto& [name, value] : world.env()) {
        if (name == QLatin1String("PROGRAMDATA")) programdata = value;
    }
    const QString log = QDir(programdata).filePath(QStringLiteral("Norlem/OrviUpdater/logs/orvi_updater.log"));
    QDir().mkpath(output);
    const QString log_copy = QDir(output).filePath(QStringLiteral("orvi_updater.log"));
    QFile::remove(log_copy);
    if (QFile::copy(log, log_copy)) std::printf("\nLog file: %s\n", qPrintable(log_copy));
    // In DFU mode the box answers nothing: the version the emulator holds is the flash's old one, not a report.
    if (world.box().mode() == orvi::sim::BoxMode::App) {
        std::printf("Box now reports firmware v%s (updater exit code %d)\n", qPrintable(world.box().version()), rc);
    } else if (world.box().mode() == orvi::sim::BoxMode::Dfu) {
        std::printf("Box is still in DFU mode and reports no version (updater exit code %d)\n", rc);
    } else {
        std::printf("Box is not on the bus (updater exit code %d)\n", rc);
    }
    return rc;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("developer"), QStringLiteral("Open the developer window.")});
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run one update with the console face, without a window.")});
    parser.addOption({QStringLiteral("repair-demo"),
                      QStringLiteral("Headless: let the first programming fail, then repair the box left in DFU mode.")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Where the headless run leaves its log file."),
                      QStringLiteral("dir"), QDir(QStringLiteral(ORVI_BUILD_DIR)).filePath(QStringLiteral("demo-output"))});
    parser.process(application);

    orvi::sim::SimWorld world;
    if (!world.isValid()) {
        std::fprintf(stderr, "could not set up the simulated host: %s\n", qPrintable(world.errorString()));
        return 1;
    }
    world.addBox();
    const bool developer = parser.isSet(QStringLiteral("developer"));
    const bool repair_demo = parser.isSet(QStringLiteral("repair-demo"));
    const bool headless = parser.isSet(QStringLiteral("headless")) || repair_demo || !has_display();
    const QString output = parser.value(QStringLiteral("output"));
    if (repair_demo) {
        world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
        std::printf("The programmer will fail this time, leaving the box in DFU mode.\n");
        const int first = run_headless(world, developer, output, {});
        world.setToolMode(QStringLiteral("programmer"), QString());
        std::printf("\nFirst update ended with exit code %d; now the repair.\n", first);
        return run_headless(world, developer, output, {QStringLiteral("--repair")});
    }
    return headless ? run_headless(world, developer, output, {}) : run_window(world, developer);
}
