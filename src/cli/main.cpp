// Entry of the console face: parse the command line, choose the log folder, run one update (or list the
// ports) on the same engine as the windows, and exit with a code a script can trust.
#include "cli/cli_app.h"
#include "cli/cli_options.h"
#include "cli/console_printer.h"
#include "cli/signal_bridge.h"
#include "host/build_info.h"
#include "host/platform.h"
#include "host/sim_timings.h"
#include "log/log_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace orvi::cli;

void print(std::FILE* out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

bool stdout_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

// A console that understands UTF-8 and ANSI colours (Windows 10 and 11 consoles do once asked). False when
// colours cannot be switched on.
bool prepare_console() {
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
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
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    const bool terminal = stdout_is_terminal();
    const bool console_ok = prepare_console();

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
        print(stdout, QStringLiteral("%1 %2 (built %3)\n").arg(program, orvi::build_version(), orvi::build_date()));
        return EXIT_PASS;
    }

#ifdef ORVI_PLATFORM_sim
    orvi::set_platform(orvi::make_sim_platform());
    QString timing_error;
    if (!orvi::apply_sim_timings_from_environment(&timing_error)) {
        return usage_error(QStringLiteral("%1: %2").arg(QString::fromLatin1(orvi::SIM_TIMINGS_ENV), timing_error));
    }
#else
    orvi::set_platform(orvi::make_qt_platform());
#endif
    orvi::set_log_dir(orvi::_resolve_log_dir());

    ConsoleStyle style;
    style.json = options.json;
    style.verbose = options.verbose;
    style.in_place = terminal && !options.json;
    style.color = style.in_place && console_ok && qEnvironmentVariableIsEmpty("NO_COLOR");

    auto* app = new CliApp(options, style);
    SignalBridge bridge;
    QObject::connect(&bridge, &SignalBridge::interrupted, app, &CliApp::interrupt);
    QObject::connect(&bridge, &SignalBridge::hung_up, app, &CliApp::hang_up);
    bridge.install();
    QObject::connect(app, &CliApp::finished, &application, [](int code) { QCoreApplication::exit(code); },
                     Qt::QueuedConnection);
    QMetaObject::invokeMethod(app, &CliApp::start, Qt::QueuedConnection);
    const int rc = application.exec();

    const auto session = app->session();
    // The worker posts its outcome as its last act; give it a moment to end before tearing down.
    if (!session->wait_for_worker(5000)) {
        std::fflush(nullptr);
#ifdef Q_OS_WIN
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));  // see end_process
#endif
        std::_Exit(rc);
    }
    delete app;
    return rc;
}

}  // namespace
