// Program entry: choose the log folder, build the window in the face this executable was built for, run
// the event loop.
#include "host/platform.h"
#include "host/product_version.h"
#include "host/sim_platform.h"
#include "host/sim_timings.h"
#include "log/log_file.h"
#include "session/signal_bridge.h"
#include "session/windows_session_end.h"
#include "ui/app.h"
#include "ui/language.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString program_name(const char* argv0) {
    return QFileInfo(QString::fromLocal8Bit(argv0)).completeBaseName();
}

// The program file, asked of the system: argv[0] may be a bare name found through PATH.
QString program_file(const char* argv0) {
#ifdef Q_OS_WIN
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (length > 0 && length < std::size(buffer)) return QString::fromWCharArray(buffer, int(length));
#else
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!self.isEmpty()) return self;
#endif
    return QString::fromLocal8Bit(argv0);
}

// A window program started from a terminal answers on the terminal. On Windows it is a GUI program with no
// console of its own: it writes to the output it was given (a pipe, a file) or else to the console of the
// terminal that started it. That terminal does not wait for a GUI program, so the text may come after its
// next prompt.
void print_to_terminal(const QString& text) {
#ifdef Q_OS_WIN
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN) &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!std::freopen("CONOUT$", "w", stdout)) return;
    }
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString help_text(const QString& program) {
    const bool developer = QStringLiteral(ORVI_UI_MODE) == QLatin1String("developer");
    return QStringLiteral(
               "Usage: %1 [--version] [--help]\n"
               "\n"
               "%2\n"
               "Every session is written to orvi_updater.log in %PROGRAMDATA%\\Norlem\\OrviUpdater\\logs (or the\n"
               "first writable of the LOCALAPPDATA, TEMP and home folders). For scripts, use orvi-updater-cli\n"
               "(orvi-updater-cli --help).\n"
               "\n"
               "  --version  print the version, the commit and the build time, then exit\n"
               "  --help     print this text and exit\n")
        .arg(program,
             developer ? QStringLiteral("The Orvi Firmware Updater's developer window: every setting of an update of an "
                                        "Orvi box (KT-7200)\neditable, a manual port list and a live log.")
                       : QStringLiteral("The Orvi Firmware Updater's customer window: it finds the Orvi box (KT-7200) "
                                        "connected by USB\nand updates its firmware with one button."));
}

}  // namespace

#ifdef Q_OS_WIN
#include "host/windows_api.h"

#include <windows.h>
#endif

namespace {

// Ends the process with `code` once nothing of ours is left to run: output flushed, then on Windows
// without ExitProcess and its DLL detach handlers. ExitProcess ends every other thread wherever it is (a
// serial wait thread, the system's thread-pool threads) before those handlers run, and a handler that
// needs a lock such a thread held waits forever; the hung process would keep the box's COM port open and
// the next start could not use the box. The console face ends the same way.
[[noreturn]] void end_now(int code) {
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before any window exists (and without a display).
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        const QString program = program_name(argv[0]);
        if (arg == "--version") {
            print_to_terminal(orvi::version_line(program, program_file(argv[0])) + QLatin1Char('\n'));
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            print_to_terminal(help_text(program));
            return 0;
        }
    }
#ifdef ORVI_PLATFORM_sim
    // Without its simulated machine a sim flavour would list no ports and log into the real home folder.
    if (const auto problem = orvi::sim_world_problem()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program_name(argv[0])), qPrintable(*problem));
        return 64;
    }
#endif
#ifdef Q_OS_WIN
    // Held while the program runs, from before anything of Qt's exists: the installer and the uninstaller
    // wait for its end.
    orvi::win::hold_running_mutex();
#endif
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
    // The customer window speaks the system's display language (or ORVI_LANG's); the developer window stays
    // English, as the log and the command line do.
    if (QStringLiteral(ORVI_UI_MODE) == QLatin1String("customer")) orvi::install_language(orvi::system_language());

    auto* window = new orvi::App(QStringLiteral(ORVI_UI_MODE));
    window->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<orvi::App> alive(window);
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
    if (!session->wait_for_worker(0)) end_now(rc);
#ifdef Q_OS_WIN
    // The window's own teardown runs here, before the end (a closed window is only deleted later).
    delete alive.data();
    end_now(rc);
#else
    return rc;
#endif
}
