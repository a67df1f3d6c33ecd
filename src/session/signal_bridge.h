// Turns the operating system's interrupt and hang-up notices into Qt signals on the main thread. Nothing
// of the engine runs inside a signal handler: on POSIX systems the handler only writes one byte into a
// socket pair that a QSocketNotifier watches (the self-pipe pattern); on Windows the console control
// handler, which Windows runs on a thread of its own, only posts to the main thread.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvi {

class SignalBridge final : public QObject {
    Q_OBJECT
public:
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;

    // Installs the handlers; false when the operating system refused (the program then runs without them).
    // `session_end_stand_in`: the simulated host has no window messages, so SIGUSR1 stands in for the end
    // of the Windows session there (the sim flavours only).
    bool install(bool session_end_stand_in = false);
    // The hang-up has been dealt with (closing lines written and flushed). On Windows the console's close
    // handler holds the process open until then, as Windows ends the process once the handler returns.
    static void hangup_handled();

Q_SIGNALS:
    // Ctrl-C (SIGINT; CTRL_C_EVENT or CTRL_BREAK_EVENT on Windows): the abort button.
    void interrupted();
    // The terminal went away (SIGHUP, or SIGTERM from a supervisor; the console window closed, the user
    // logged off or the system shuts down on Windows): the window was closed.
    void hung_up();
    // SIGUSR1 on the simulated host: Windows is ending its session (see install()).
    void windows_session_ending();

private:
    void on_readable();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;  // Windows: the console handler is registered
};

}  // namespace orvi
