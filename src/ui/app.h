// The main window. It owns the update engine, implements the engine's view by posting every call to the
// UI thread in order, runs the abort button and its countdown, and shows the customer or developer face.
#pragma once

#include "host/thread_handoff.h"
#include "session/session.h"
#include "session/windows_session_end.h"
#include "ui/face.h"

#include <QTimer>
#include <QWidget>
#include <memory>

namespace orvi {

class SignalBridge;

class App : public QWidget, public SessionView {
    Q_OBJECT
public:
    explicit App(const QString& ui_mode, QWidget* parent = nullptr);
    ~App() override;

    std::shared_ptr<UpdateSession> session() const { return session_; }
    Face* face() const { return face_; }
    QString ui_mode() const { return session_->ui_mode(); }
    bool developer_mode() const { return session_->developer_mode(); }

    // Handlers (UI thread).
    void _start();
    // Starts a repair of the box left in DFU mode, with the record when there is one. The face has made
    // sure there is exactly one DFU device (and asked, where there is no record); the engine checks the
    // count again before it programs.
    void _start_repair(const std::optional<DfuRecord>& record);
    void _request_abort();
    void _tick_abort_countdown();
    void _open_log_folder();
    // Sets the abort button's text (countdown and outcome).
    void set_abort_text(const QString& text);
    // The end of the Windows session (logoff, shutdown, restart): the close path of a closed window. The
    // native event filter calls it on WM_ENDSESSION; tests call it directly.
    void end_of_windows_session();
    // Ctrl-C in the terminal the window was started from: the abort button while it can be pressed; with
    // no session running, the window closes; during an abort already requested, nothing (the running step
    // finishes as the abort rules say).
    void interrupt_from_terminal();
    // Takes the operating system's notices from `bridge`: Ctrl-C as above, a closed terminal as a closed
    // window, the end of the Windows session (the simulated host's stand-in signal) as above.
    void follow_terminal(SignalBridge& bridge);
    // The shutdown block reason held while steps 2 to 5 run, and the watch of the Windows session's end.
    WindowsSessionEnd& windows_session_end() { return windows_session_end_; }

    // SessionView: callable from any thread; each call is posted to the UI thread.
    void set_step(int row, StepState state) override;
    void reset_steps() override;
    void set_status(const QString& message) override;
    void set_customer_main(const QString& message, const QString& color) override;
    void set_customer_sub(const QString& message) override;
    void append_screen_log(const QList<ScreenLogSegment>& segments) override;
    void show_outcome(const SessionOutcome& outcome) override;

    // Posts a closure to the UI thread; closures run in posting order.
    template <typename Fn>
    void post(Fn&& fn) {
        QMetaObject::invokeMethod(this, handed_over(std::forward<Fn>(fn)), Qt::QueuedConnection);
    }

Q_SIGNALS:
    // Emitted on the UI thread once the outcome of a session is on screen (tests wait for it).
    void outcome_shown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void start_session(const std::optional<SessionSettings::Repair>& repair);
    void _on_close();

    std::shared_ptr<UpdateSession> session_;
    Face* face_ = nullptr;
    QTimer countdown_timer_;
    bool shown_once_ = false;
    bool closed_ = false;
    WindowsSessionEnd windows_session_end_{[this] { close(); }};
};

}  // namespace orvi
