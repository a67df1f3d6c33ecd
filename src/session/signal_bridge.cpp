#include "session/signal_bridge.h"

#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvi {

namespace {

std::atomic<SignalBridge*> g_bridge{nullptr};

#ifdef Q_OS_WIN

HANDLE g_hangup_done = nullptr;
// Held by the console handler while it reads the bridge and posts to it, and by the bridge's destructor
// while it lets go of it: a handler running on Windows' thread never posts to a bridge being destroyed.
std::mutex g_bridge_use;

// Posts `notice` to the bridge, when there is one; false when there is none.
bool post_to_bridge(void (SignalBridge::*notice)()) {
    std::lock_guard lock(g_bridge_use);
    SignalBridge* bridge = g_bridge.load();
    if (!bridge) return false;
    QMetaObject::invokeMethod(bridge, notice, Qt::QueuedConnection);
    return true;
}

// Runs on a thread that Windows starts for the event; it only posts to the main thread.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return post_to_bridge(&SignalBridge::interrupted) ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (!post_to_bridge(&SignalBridge::hung_up)) return FALSE;
        // Windows ends the process when this returns (and after about 5 seconds regardless): hold it
        // until the closing lines are in the log file.
        if (g_hangup_done) WaitForSingleObject(g_hangup_done, 4500);
        return TRUE;
    default:
        return FALSE;
    }
}

#else

int g_fds[2] = {-1, -1};  // [0] read by the notifier, [1] written by the handler

void on_signal(int number) {
    const int saved = errno;
    const char byte = number == SIGINT ? 'I' : number == SIGUSR1 ? 'E' : 'H';
    // A full socket only loses a repeat of a notice already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[1], &byte, 1);
    errno = saved;
}

void on_broken_pipe(int) {}

#endif

}  // namespace

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {}

SignalBridge::~SignalBridge() {
#ifdef Q_OS_WIN
    // No new console event reaches this bridge, and one whose handler already runs has posted before the
    // bridge goes (or finds none): the handler takes the same lock to read it.
    if (installed_) SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(g_bridge_use);
#endif
    SignalBridge* self = this;
    g_bridge.compare_exchange_strong(self, nullptr);
#ifndef Q_OS_WIN
    if (notifier_) {
        for (int number : {SIGINT, SIGHUP, SIGTERM, SIGUSR1}) std::signal(number, SIG_DFL);
    }
#endif
}

bool SignalBridge::install([[maybe_unused]] bool session_end_stand_in) {
    g_bridge = this;
#ifdef Q_OS_WIN
    if (!g_hangup_done) g_hangup_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started with Ctrl-C turned off (CREATE_NEW_PROCESS_GROUP does that, and a child inherits
    // it) never calls any handler for Ctrl-C: turn it back on, so Ctrl-C is the abort button here too.
    SetConsoleCtrlHandler(nullptr, FALSE);
    installed_ = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    return installed_;
#else
    if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0) return false;
    for (int fd : g_fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // the programmer and the tools must not inherit them
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier_ = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalBridge::on_readable);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int number : {SIGINT, SIGHUP, SIGTERM}) ok = ::sigaction(number, &action, nullptr) == 0 && ok;
    if (session_end_stand_in) ok = ::sigaction(SIGUSR1, &action, nullptr) == 0 && ok;
    // A reader that went away (a pipe closed by a script) must not end the process before the log is
    // written: the write fails instead. A handler, not SIG_IGN, which the programmer and tools would inherit.
    struct sigaction quiet = {};
    quiet.sa_handler = on_broken_pipe;
    sigemptyset(&quiet.sa_mask);
    ok = ::sigaction(SIGPIPE, &quiet, nullptr) == 0 && ok;
    return ok;
#endif
}

void SignalBridge::hangup_handled() {
#ifdef Q_OS_WIN
    if (g_hangup_done) SetEvent(g_hangup_done);
#endif
}

void SignalBridge::on_readable() {
#ifndef Q_OS_WIN
    char bytes[64];
    ssize_t count = 0;
    while ((count = ::read(g_fds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == 'I') {
                Q_EMIT interrupted();
            } else if (bytes[i] == 'E') {
                Q_EMIT windows_session_ending();
            } else {
                Q_EMIT hung_up();
            }
        }
    }
#endif
}

}  // namespace orvi
