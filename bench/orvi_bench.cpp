// The updater's performance benchmark. Runs complete update sessions of the sim flavour in this process
// (the window on Qt's offscreen platform, the product's own timings) against the box emulator and the
// stand-in programmer and Windows tools, and prints, side by side:
//
//   - each session's wall time against the floor that the product's fixed waits (and the box's own USB
//     times) impose on the path it took;
//   - how soon step 3 sees the box after it entered DFU mode;
//   - the UI thread's longest stall, also while the programmer floods its output into the developer log;
//   - launch time of the customer window to the box accepted, and peak memory.
//
//   - with --windows-costs, the same developer sessions under the stand-ins' Windows cost model (each tool's
//     start-up time, the box's download speed) beside those without it: wall time, floor, the stretch
//     before step 1, DFU detection, and the time spent waiting on tools per phase.
//
//   orvi-bench [--customer-runs N] [--developer-runs N] [--launch-runs N] [--no-flood] [--windows-costs]
//
// It is a measurement to read, not a test: nothing here is registered with CTest. The exit status is the
// number of missed targets (0 when all pass), or 100 when the set-up failed.
#include "bench/bench_session.h"
#include "bench/launch_probe.h"
#include "bench/reference_sleeper.h"
#include "bench/explain_reading.h"
#include "bench/report.h"
#include "host/platform.h"
#include "host/sim_platform.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstring>

namespace {

int count_option(const QCommandLineParser& parser, const QString& name, int fallback) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

// What starting a process costs on this machine, in milliseconds (median of a few runs): every tool the
// updater runs is a process, and on the simulated host every tool is a script.
double start_cost_ms(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QList<double> costs;
    for (int i = 0; i < 7; ++i) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start(program, arguments);
        if (!process.waitForFinished(10000)) return -1;
        costs << double(clock.nsecsElapsed()) / 1e6;
    }
    return orvi::bench::median(costs);
}

void progress(const char* what, int n, int of) {
    std::fprintf(stderr, "  %s %d/%d...\n", what, n, of);
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace orvi::bench;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], LAUNCH_CHILD_FLAG) == 0) return launch_child_main(argc, argv);

    // Before Qt and any thread: the yardstick shares nothing with this process but the machine.
    ReferenceSleeper::start();
    const QString load_at_start = current_load_average();
    QApplication application(argc, argv);
    // Each session's window is closed before the next opens; that must not end the program.
    application.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures whole update sessions against the product's own waits."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("customer-runs"), QStringLiteral("Sessions with the customer face (3)."),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("developer-runs"),
                      QStringLiteral("Sessions with the developer face; they give the DFU latency (5)."),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("launch-runs"), QStringLiteral("Fresh launches of the customer window (3)."),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("no-flood"), QStringLiteral("Skip the session with the flooding programmer.")});
    parser.addOption({QStringLiteral("windows-costs"),
                      QStringLiteral("Also run developer sessions under the Windows cost model (each tool's start-up "
                                     "time and the box's download speed) and print them beside the others.")});
    parser.addOption({QStringLiteral("windows-costs-runs"),
                      QStringLiteral("Sessions under the Windows cost model (5)."), QStringLiteral("n"),
                      QStringLiteral("5")});
    parser.addOption({QStringLiteral("stall-stacks"),
                      QStringLiteral("Sample the UI thread's kernel and user stacks whenever it is more than 40 ms "
                                     "late, and print them for each session's worst stall (disturbs the timing).")});
    parser.addOption({QStringLiteral("trace"),
                      QStringLiteral("Print the first developer session's live log with times since the click, and "
                                     "the stand-ins it ran.")});
    parser.process(application);

    orvi::sim::SimWorld world;
    if (!world.isValid()) {
        std::fprintf(stderr, "could not set up the simulated host: %s\n", qPrintable(world.errorString()));
        return 100;
    }
    const orvi::sim::BoxOptions box_options;  // the emulator's defaults: the USB times of a real box
    world.addBox(box_options);
    world.applyEnvironment();
    orvi::set_platform(std::make_unique<orvi::SimPlatform>(world.root()));
    orvi::set_log_dir(orvi::resolve_log_dir());

    const QStringList notes = {
        QStringLiteral("process start here: /bin/true %1 ms, a stand-in (cmd /c ver) %2 ms")
            .arg(start_cost_ms(QStringLiteral("/bin/true"), {}, world.processEnvironment()), 0, 'f', 1)
            .arg(start_cost_ms(world.toolPath(QStringLiteral("cmd")), {QStringLiteral("/c"), QStringLiteral("ver")},
                               world.processEnvironment()), 0, 'f', 1)};

    BenchResults results;
    const int launches = count_option(parser, QStringLiteral("launch-runs"), 3);
    for (int i = 1; i <= launches; ++i) {
        progress("launch", i, launches);
        results.launches << measure_launch(QCoreApplication::applicationFilePath(), world.processEnvironment());
    }

    SessionOptions options;
    options.box = box_options;
    if (parser.isSet(QStringLiteral("stall-stacks"))) options.stall_sampling_ms = 40;
    const int customer = count_option(parser, QStringLiteral("customer-runs"), 3);
    for (int i = 1; i <= customer; ++i) {
        progress("customer session", i, customer);
        options.face = QStringLiteral("customer");
        options.label = QStringLiteral("customer #%1").arg(i);
        results.customer << run_session(world, options);
    }
    const int developer = count_option(parser, QStringLiteral("developer-runs"), 5);
    for (int i = 1; i <= developer; ++i) {
        progress("developer session", i, developer);
        options.face = QStringLiteral("developer");
        options.label = QStringLiteral("developer #%1").arg(i);
        options.trace = i == 1 && parser.isSet(QStringLiteral("trace"));
        results.developer << run_session(world, options);
        options.trace = false;
    }
    if (parser.isSet(QStringLiteral("windows-costs"))) {
        const int runs = count_option(parser, QStringLiteral("windows-costs-runs"), 5);
        for (int i = 1; i <= runs; ++i) {
            progress("developer session, Windows cost model", i, runs);
            options.face = QStringLiteral("developer");
            options.label = QStringLiteral("cost model #%1").arg(i);
            options.cost_model = windows_cost_model();
            results.windows_costs << run_session(world, options);
        }
        options.cost_model.reset();
    }
    if (!parser.isSet(QStringLiteral("no-flood"))) {
        progress("developer session, programmer flood", 1, 1);
        options.face = QStringLiteral("developer");
        options.label = QStringLiteral("developer, programmer flood");
        options.programmer_mode = QStringLiteral("flood");
        results.flood = run_session(world, options);
    }

    print_header(load_at_start, notes);
    const SessionRun* sample = !results.customer.isEmpty()    ? &results.customer.first()
                               : !results.developer.isEmpty() ? &results.developer.first()
                                                              : nullptr;
    if (sample) print_floor(*sample);
    print_steps(results.customer, QStringLiteral("customer face"));
    print_steps(results.developer, QStringLiteral("developer face"));
    if (results.flood) print_steps({*results.flood}, QStringLiteral("developer face, programmer flood"));
    print_runs(results);
    print_cost_model_comparison(results);
    if (!results.developer.isEmpty() && !results.developer.first().trace.isEmpty()) {
        const SessionRun& traced = results.developer.first();
        std::printf("Trace of %s (seconds since the click)\n", qPrintable(traced.label));
        for (const QString& line : traced.trace) std::printf("  %s\n", line.toUtf8().constData());
        std::printf("  stand-ins run:\n");
        for (const QString& line : traced.standin_lines) std::printf("    %s\n", line.left(110).toUtf8().constData());
        std::printf("\n");
    }
    print_stall_samples(results);
    {
        // The sessions above, as the log file holds them, grown to a support case's log.
        QFile log(orvi::log_file());
        print_explain(measure_explain(log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString()));
    }
    const int misses = print_figures(results);
    std::fflush(stdout);
    return misses;
}
