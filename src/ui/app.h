// The main window. It shows the customer or developer face on the session controller, which owns the
// engine, and words what the controller reports that both faces share: the abort button's countdown and
// the session's end.
#pragma once

#include "control/session_controller.h"
#include "host/config.h"
#include "ui/face.h"

#include <QWidget>
#include <memory>

namespace orvi {

class SignalBridge;

class App : public QWidget, public SessionView {
    Q_OBJECT
public:
    explicit App(const QString& ui_mode, QWidget* parent = nullptr);
    ~App() override;

    SessionController& controller() { return controller_; }
    std::shared_ptr<UpdateSession> session() const { return controller_.session(); }
    Face* face() const { return face_; }
    QString ui_mode() const { return controller_.ui_mode(); }
    bool developer_mode() const { return ui_mode() == QLatin1String(UI_MODE_DEVELOPER); }

    // Handlers (UI thread).
    void start();
    // Starts a repair of the box left in DFU mode, with the record when there is one. The face has made
    // sure there is exactly one DFU device (and asked, where there is no record); the engine checks the
    // count again before it programs.
    void start_repair(const std::optional<DfuRecord>& record);
    void request_abort() { controller_.request_abort(); }
    void open_log_folder();
    // Sets the abort button's text (countdown and outcome).
    void set_abort_text(const QString& text);
    // The abort button's text at rest, and during the graceful abort's countdown (the longest it gets).
    static QString idle_abort_text();
    static QString countdown_text(int remaining_s);
    // The end of the Windows session (logoff, shutdown, restart): the close path of a closed window. The
    // native event filter calls it on WM_ENDSESSION; tests call it directly.
    void end_of_windows_session() { windows_session_end().end_of_windows_session(); }
    // Ctrl-C in the terminal the window was started from: the abort button while it can be pressed; with
    // no session running, the window closes; during an abort already requested, nothing (the running step
    // finishes as the abort rules say).
    void interrupt_from_terminal();
    // Takes the operating system's notices from `bridge`: Ctrl-C as above, a closed terminal as a closed
    // window, the end of the Windows session (the simulated host's stand-in signal) as above.
    void follow_terminal(SignalBridge& bridge);
    // The shutdown block reason held while steps 2 to 5 run, and the watch of the Windows session's end.
    WindowsSessionEnd& windows_session_end() { return controller_.windows_session_end(); }

    // SessionView: the window is the engine's view, so that a wrapper or a subclass may stand between the
    // two (the benchmark stamps the worker's moments); every call goes straight on to the controller,
    // which hands it over to the UI thread.
    void set_step(int row, StepState state) override { controller_.set_step(row, state); }
    void reset_steps() override { controller_.reset_steps(); }
    void set_status(const QString& message) override { controller_.set_status(message); }
    void show_status_kind(StatusKind kind) override { controller_.show_status_kind(kind); }
    bool wants_live_log() const override { return controller_.wants_live_log(); }
    void append_screen_log(const QList<ScreenLogSegment>& segments) override { controller_.append_screen_log(segments); }
    void show_outcome(const SessionOutcome& outcome) override { controller_.show_outcome(outcome); }

Q_SIGNALS:
    // Emitted on the UI thread once the outcome of a session is on screen (tests wait for it).
    void outcome_shown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void start_session(const SessionSettings& settings);
    void on_close();
    // The controller's abort reports and the session's end, worded for both faces (app_abort.cpp).
    void show_abort(UpdateSession::AbortKind kind);
    void show_countdown(int remaining_s);
    void show_session_end(const SessionOutcome& outcome);

    SessionController controller_;
    Face* face_ = nullptr;
    bool shown_once_ = false;
    bool closed_ = false;
};

}  // namespace orvi
