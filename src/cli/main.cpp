// Entry of the console face: parse the command line, choose the log folder, run one update (or list the
// ports) on the same engine as the windows, and exit with a code a script can trust.
#include "cli/batch_app.h"
#include "cli/cli_app.h"
#include "cli/cli_explain.h"
#include "cli/cli_options.h"
#include "cli/console_printer.h"
#include "cli/console_setup.h"
#include "host/platform.h"
#include "host/product_version.h"
#include "host/sim_platform.h"
#include "host/sim_timings.h"
#include "log/log_file.h"
#include "session/signal_bridge.h"
#include "session/windows_session_end.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include "host/windows_api.h"

#include <windows.h>
#endif

namespace {

using namespace orvi::cli;

void print(std::FILE* out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

// The whole run; returns the exit code once everything of ours has ended: the worker joined, the log
// written, the application object gone.
int run(int argc, char* argv[]);

// Ends the process with `code` once run() has returned. Standard output and error are flushed first. On
// Windows the process then ends without the runtime libraries' process-detach handlers: ExitProcess ends
// every other thread wherever it is (the system's thread-pool threads, a serial wait thread) before those
// handlers run, and a handler that needs a lock such a thread held waits forever. That was seen under Wine
// after sessions that had run the programmer: the process stayed in libstdc++-6.dll's DLL_PROCESS_DETACH
// after its RESULT line. Nothing of ours is left to run at that point, so nothing is lost.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    restore_console();
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::exit(code);
}

}  // namespace

int main(int argc, char* argv[]) { end_process(run(argc, argv)); }

namespace {

int run(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
#ifdef Q_OS_WIN
    // Held while the program runs: the installer and the uninstaller wait for its end.
    orvi::win::hold_running_mutex();
#endif
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    const ConsoleAbilities console = prepare_console();
    const bool terminal = console.terminal;
    const bool console_ok = console.escape_sequences;

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParseResult parsed = parse_arguments(arguments);
    const auto usage_error = [&](const QString& message) {
        print(stderr, QStringLiteral("%1: %2\n\n%3").arg(program, message, usage_text(program)));
        RunResult result;
        result.result = QStringLiteral("USAGE");
        result.exit_code = EXIT_USAGE;
        result.reason = QStringLiteral("bad_usage");
        if (arguments.contains(QStringLiteral("--json"))) {
            ConsolePrinter(ConsoleStyle{true, false, false, false}, stdout).result(result);
        } else {
            print(stderr, ConsolePrinter::result_line(result) + QLatin1Char('\n'));
        }
        return EXIT_USAGE;
    };
    if (!parsed.options) return usage_error(parsed.error);
    const CliOptions& options = *parsed.options;
    if (options.help) {
        print(stdout, usage_text(program));
        return EXIT_PASS;
    }
    if (options.version) {
        print(stdout, orvi::version_line(program, QCoreApplication::applicationFilePath()) + QLatin1Char('\n'));
        return EXIT_PASS;
    }
    if (options.explain) {
        // Reads files only: no platform, no log folder, no port.
        const ExplainOutput explained = explain_files(options.explain_files, options.json);
        print(stdout, explained.out);
        if (!explained.err.isEmpty()) print(stderr, explained.err);
        return explained.exit_code;
    }

#ifdef ORVI_PLATFORM_sim
    // Without its simulated machine a sim flavour would list no ports and log into the real home folder.
    if (const auto problem = orvi::sim_world_problem()) {
        ConsolePrinter printer(ConsoleStyle{options.json, false, false, false, true, false}, stdout);
        printer.notice(QStringLiteral("Cannot start: ") + *problem);
        RunResult result;
        result.result = QStringLiteral("USAGE");
        result.exit_code = EXIT_USAGE;
        result.reason = QStringLiteral("cannot_start");
        result.step = QStringLiteral("-");
        printer.result(result);
        return EXIT_USAGE;
    }
    orvi::set_platform(orvi::make_sim_platform());
    QString timing_error;
    if (!orvi::apply_sim_timings_from_environment(&timing_error)) {
        return usage_error(QStringLiteral("%1: %2").arg(QString::fromLatin1(orvi::SIM_TIMINGS_ENV), timing_error));
    }
#else
    orvi::set_platform(orvi::make_qt_platform());
#endif
    // The PC check reports the PC as it was found, and the support file only reads the log: their log
    // folder is looked up without making anything.
    orvi::set_log_dir(options.check_pc || options.support_file ? orvi::peek_log_dir() : orvi::resolve_log_dir());

    ConsoleStyle style;
    style.json = options.json;
    style.verbose = options.verbose;
    style.in_place = terminal && !options.json;
    style.color = style.in_place && console_ok && qEnvironmentVariableIsEmpty("NO_COLOR");
    style.erase_line = console_ok;
    style.plain_markers = console.plain_markers && !options.json;

    if (is_batch(options)) {
        auto* batch = new BatchApp(options, style);
        orvi::SignalBridge bridge;
        QObject::connect(&bridge, &orvi::SignalBridge::interrupted, batch, &BatchApp::interrupt);
        QObject::connect(&bridge, &orvi::SignalBridge::hung_up, batch, &BatchApp::hang_up);
        QObject::connect(&bridge, &orvi::SignalBridge::windows_session_ending, batch, &BatchApp::end_of_windows_session);
#ifdef ORVI_PLATFORM_sim
        if (const QString sim_dir = qEnvironmentVariable("ORVI_SIM_DIR"); !sim_dir.isEmpty()) {
            batch->windows_session_end().set_block(
                orvi::make_file_shutdown_block(QDir(sim_dir).filePath(QStringLiteral("shutdown_block_reason"))));
        }
        bridge.install(/*session_end_stand_in=*/true);
#else
        bridge.install();
#endif
        // Windows: the logoff, shutdown or restart reaches the batch's hidden window.
        batch->windows_session_end().watch(0);
        QObject::connect(batch, &BatchApp::finished, &application, [](int code) { QCoreApplication::exit(code); },
                         Qt::QueuedConnection);
        QMetaObject::invokeMethod(batch, &BatchApp::start, Qt::QueuedConnection);
        const int rc = application.exec();
        for (const auto& session : batch->sessions()) {
            if (!session->wait_for_worker(5000)) exit_now(rc);
        }
        delete batch;
        restore_console();
        return rc;
    }

    auto* app = new CliApp(options, style);
    orvi::SignalBridge bridge;
    QObject::connect(&bridge, &orvi::SignalBridge::interrupted, app, &CliApp::interrupt);
    QObject::connect(&bridge, &orvi::SignalBridge::hung_up, app, &CliApp::hang_up);
    QObject::connect(&bridge, &orvi::SignalBridge::windows_session_ending, app, &CliApp::end_of_windows_session);
#ifdef ORVI_PLATFORM_sim
    // The simulated host shows the block reason as a file beside its device list.
    if (const QString sim_dir = qEnvironmentVariable("ORVI_SIM_DIR"); !sim_dir.isEmpty()) {
        app->windows_session_end().set_block(
            orvi::make_file_shutdown_block(QDir(sim_dir).filePath(QStringLiteral("shutdown_block_reason"))));
    }
    bridge.install(/*session_end_stand_in=*/true);
#else
    bridge.install();
#endif
    // Windows: the logoff, shutdown or restart reaches the hidden window of the session's end.
    app->windows_session_end().watch(0);
    QObject::connect(app, &CliApp::finished, &application, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    QMetaObject::invokeMethod(app, &CliApp::start, Qt::QueuedConnection);
    const int rc = application.exec();

    const auto session = app->session();
    // The worker posts its outcome as its last act; give it a moment to end before tearing down.
    if (!session->wait_for_worker(5000)) exit_now(rc);
    delete app;
    restore_console();
    return rc;
}

}  // namespace
