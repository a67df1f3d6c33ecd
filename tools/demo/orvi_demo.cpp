// Runs the updater against a simulated box.
//
//   orvi-demo [--developer] [--headless] [--repair-demo] [--boxes N] [--output DIR]
//
// With a display it opens the sim flavour's window (customer face, or the developer face with
// --developer) as a separate process wired to a temporary simulated host, and cleans the host up when the
// window closes. Without a display (or with --headless) it runs the console face's sim flavour
// (orvi-updater-cli-sim) the same way: one complete update printed on the terminal, Ctrl-C as its abort
// button. The updater's log folder is below the output folder (ProgramData/Norlem/OrviUpdater/logs), so
// the log file every line names is the one that stays when the simulated host is removed. With
// --repair-demo the DFU driver fails to install, so the first programming fails ("Target device not
// found") and leaves the box in DFU mode; a second run with --repair installs the driver and repairs it.
#include "simulator/sim_world.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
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

// The updater's log folder below the output folder: PROGRAMDATA points there, so the log file the updater
// names (on the terminal, in its RESULT line and JSON) is the copy that stays.
QString kept_program_data(const QString& output) { return QDir(output).absoluteFilePath(QStringLiteral("ProgramData")); }
QString kept_log_dir(const QString& output) {
    return QDir(kept_program_data(output)).filePath(QStringLiteral("Norlem/OrviUpdater/logs"));
}

QProcessEnvironment updater_environment(orvi::sim::SimWorld& world, const QString& output) {
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("PROGRAMDATA"), kept_program_data(output));
    return env;
}

// What the box looks like to the host before a run.
void print_box(orvi::sim::SimWorld& world, const char* tail) {
    if (world.box().mode() == orvi::sim::BoxMode::Dfu) {
        std::printf("Simulated box is attached in DFU mode (no COM port)%s", tail);
    } else {
        std::printf("Simulated box %s (firmware v%s) is attached%s", qPrintable(world.box().device()),
                    qPrintable(world.box().version()), tail);
    }
}

bool has_display() { return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

int run_window(orvi::sim::SimWorld& world, bool developer, const QString& output) {
    const QString exe = QDir(QStringLiteral(ORVI_BUILD_DIR))
                            .filePath(developer ? QStringLiteral("orvi-updater-dev-sim") : QStringLiteral("orvi-updater-sim"));
    QProcess updater;
    updater.setProcessEnvironment(updater_environment(world, output));
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(exe, {});
    if (!updater.waitForStarted()) {
        std::fprintf(stderr, "could not start %s (scripts/run.sh builds it)\n", qPrintable(exe));
        return 1;
    }
    print_box(world, ". Press START in the window; close it to end.\n");
    std::printf("The log file goes to %s\n", qPrintable(kept_log_dir(output)));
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
    updater.setProcessEnvironment(updater_environment(world, output));
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    // The updater gets a process group of its own, so Ctrl-C on the terminal reaches neither it nor the
    // programmer it runs: this launcher passes each Ctrl-C on to the updater alone, which then aborts by
    // its own rules (a programmer hit by the terminal's Ctrl-C would die mid-write instead).
    updater.setChildProcessModifier([] { ::setpgid(0, 0); });
    print_box(world, "; ");
    std::printf("running %s (about 10 seconds).\n\n", qPrintable(exe));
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

    const QString log = QDir(kept_log_dir(output)).filePath(QStringLiteral("orvi_updater.log"));
    if (QFile::exists(log)) std::printf("\nLog file (kept): %s\n", qPrintable(log));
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
    QCoreApplication::setApplicationName(QStringLiteral("orvi-demo"));
    const QString default_output = QDir(QStringLiteral(ORVI_BUILD_DIR)).filePath(QStringLiteral("demo-output"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Orvi Firmware Updater's demo: runs the updater's sim flavour against a simulated box\n"
                       "(box emulator, stand-in programmer and Windows tools in a temporary folder, removed at the\n"
                       "end). With a display it opens the customer window (--developer: the developer window);\n"
                       "without one, or with --headless, it runs one update with the command-line updater on the\n"
                       "terminal (Ctrl-C aborts it).\n\n"
                       "Output: the updater's lines on this terminal; its log file in\n"
                       "  OUTPUT/ProgramData/Norlem/OrviUpdater/logs/orvi_updater.log\n"
                       "started afresh by every run and kept after it (OUTPUT is --output, default\n"
                       "  %1).\n"
                       "Exit status: the updater's (0 PASS, 1 FAIL, 2 ABORTED, ...; for --repair-demo the\n"
                       "repair's); 1 when the demo cannot start it.")
            .arg(default_output));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("developer"), QStringLiteral("Open the developer window.")});
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run one update with the console face, without a window.")});
    parser.addOption({QStringLiteral("repair-demo"),
                      QStringLiteral("Headless: the DFU driver fails to install, so the first programming fails and "
                                     "leaves the box in DFU mode; then --repair repairs it.")});
    parser.addOption({QStringLiteral("boxes"),
                      QStringLiteral("Headless: N simulated boxes updated at once (orvi-updater-cli --all); the run "
                                     "ends with the summary table."),
                      QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("Folder that keeps the log file (see above)."),
                      QStringLiteral("dir"), default_output});
    parser.process(application);

    orvi::sim::SimWorld world;
    if (!world.isValid()) {
        std::fprintf(stderr, "could not set up the simulated host: %s\n", qPrintable(world.errorString()));
        return 1;
    }
    bool count_ok = false;
    const int boxes = parser.value(QStringLiteral("boxes")).toInt(&count_ok);
    if (!count_ok || boxes < 1 || boxes > 16) {
        std::fprintf(stderr, "--boxes takes a number from 1 to 16\n");
        return 1;
    }
    if (boxes > 1) {
        world.addBoxes(orvi::sim::SimWorld::boxSet(boxes, orvi::sim::SimWorld::DfuSerials::Same));
    } else {
        world.addBox();
    }
    const bool developer = parser.isSet(QStringLiteral("developer"));
    const bool repair_demo = parser.isSet(QStringLiteral("repair-demo"));
    const bool headless = parser.isSet(QStringLiteral("headless")) || repair_demo || boxes > 1 || !has_display();
    const QString output = QDir(parser.value(QStringLiteral("output"))).absolutePath();
    // Every run starts a fresh log (and no record of a box left in DFU mode from an earlier run).
    QDir(kept_log_dir(output)).removeRecursively();
    if (!QDir().mkpath(kept_program_data(output))) {
        std::fprintf(stderr, "could not make the output folder %s\n", qPrintable(output));
        return 1;
    }
    if (repair_demo) {
        // The driver is missing and will not install: the programmer then cannot reach the box ("Target device
        // not found"), the first update fails in step 4 and leaves the box in DFU mode.
        world.box().setDfuDriver(false);
        world.setToolMode(QStringLiteral("pnputil"), QStringLiteral("both-fail"));
        std::printf("The DFU driver will fail to install this time, so programming fails and leaves the box in DFU mode.\n");
        const int first = run_headless(world, developer, output, {});
        world.setToolMode(QStringLiteral("pnputil"), QString());
        std::printf("\nFirst update ended with exit code %d; now the repair (the driver installs this time).\n", first);
        return run_headless(world, developer, output, {QStringLiteral("--repair")});
    }
    if (boxes > 1) {
        std::printf("%d simulated boxes, updated at once.\n", boxes);
        return run_headless(world, developer, output, {QStringLiteral("--all")});
    }
    return headless ? run_headless(world, developer, output, {}) : run_window(world, developer, output);
}
