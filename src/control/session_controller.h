// The controller every face shares: it owns the update engine on the UI thread and holds what the faces
// would otherwise each do for themselves. It takes the settings (defaults, trimming, checks), starts a
// session and "start new", runs the abort with its countdown and the programmer kill, holds the Windows
// shutdown block while the box must not lose power, and hands the engine's view calls over from the
// worker to the UI thread in the order they were made. The faces (the windows, the console) only show and
// ask: each connects to the signals below and words them its own way.
#pragma once

#include "control/repair_look.h"
#include "session/session.h"
#include "session/windows_session_end.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvi {

class SessionController final : public QObject, public SessionView {
    Q_OBJECT
public:
    // `close_path`: what the face does when its window is closed (the end of the Windows session runs it).
    SessionController(const QString& ui_mode, std::function<void()> close_path, QObject* parent = nullptr);
    ~SessionController() override;

    std::shared_ptr<UpdateSession> session() const { return session_; }
    // The face's name ("customer", "developer", "cli"), as the session's start line writes it.
    QString ui_mode() const { return ui_mode_; }
    WindowsSessionEnd& windows_session_end() { return windows_session_end_; }
    RepairLook& repair_look() { return repair_look_; }

    // ---- settings ----
    // The shipped programmer, firmware, flash address and baud rate wherever `given` leaves one empty.
    static SessionSettings with_defaults(SessionSettings given);
    // Trimmed, and a repair given the port of its record (the box has no COM port now, and one chosen on
    // screen is not it).
    static SessionSettings prepared(SessionSettings settings);
    // What stands in the way of a start with `settings` once prepared; empty when nothing does.
    static QStringList problems(const SessionSettings& settings);

    // ---- sessions (UI thread) ----
    // Starts a session unless something stands in the way; returns what does.
    QStringList start(const SessionSettings& settings);
    // Starts a session with settings already checked: the engine begins, `starting` goes out, and the
    // worker runs with the prepared settings.
    void launch(const SessionSettings& settings);
    // "Start new": the next unit from a clean slate; forgets an abort asked for in the session before.
    void start_new();
    // The window closes (or the terminal that stands for it): the countdown stops, the engine writes
    // the closing lines of a running session, and the shutdown block goes. Returns what the closing lines
    // said, or nullopt when no session was running.
    std::optional<SessionOutcome> close();

    // ---- abort (UI thread) ----
    // The abort button: the engine decides from the step running now. A graceful abort counts down the
    // longest the step may still take and arms the programmer's kill where the step's policy says so;
    // a second request reports that the first one is still being waited for.
    void request_abort();
    // The graceful abort's countdown from `seconds` down to 0, one tick every abort tick; the first tick
    // goes out at once. The session's end stops it.
    void count_down(int seconds);
    // Seconds the countdown still shows; -1 when none runs.
    int countdown_remaining() const { return countdown_remaining_.load(); }

    // ---- SessionView: any thread; every call is handed over to the UI thread in order ----
    void set_step(int row, StepState state) override;
    void reset_steps() override;
    void set_status(const QString& message) override;
    void show_status_kind(StatusKind kind) override;
    // The developer window and the console show every log line as it is written (dim ones included); the
    // customer window shows none, and is sent none. Answered from the face alone: any thread may ask.
    bool wants_live_log() const override { return live_log_; }
    void append_screen_log(const QList<ScreenLogSegment>& segments) override;
    void append_log_entry(const ScreenLogEntry& entry) override;
    void set_progress(const QString& phase, int percent) override;
    void show_outcome(const SessionOutcome& outcome) override;

Q_SIGNALS:
    // A session has begun; its worker starts right after.
    void starting(const SessionSettings& settings);
    // The engine's view calls, on the UI thread. A step change reaches the faces after the shutdown block
    // has followed it, so whoever reads the step may rely on the block.
    void step_changed(int row, StepState state);
    void steps_reset();
    void status_changed(const QString& message);
    void status_kind_reported(StatusKind kind);
    void screen_log_appended(const QList<ScreenLogSegment>& segments);
    void log_entry_appended(const ScreenLogEntry& entry);
    void progress_changed(const QString& phase, int percent);
    // The session has ended: the countdown has stopped and the shutdown block is released.
    void session_ended(const SessionOutcome& outcome);

    // An abort was accepted: graceful (with the step it finishes and the countdown's first value) or
    // immediate (with the step running, if any).
    void abort_started(UpdateSession::AbortKind kind, std::optional<Step> step, int countdown_s);
    // Asked again while the first abort is still being carried out; `graceful` says which kind that was.
    void abort_pending(bool graceful, std::optional<Step> active_step);
    // Each second of the graceful abort's countdown, from its first value down to 0.
    void countdown_ticked(int remaining_s);

private:
    template <typename Fn>
    void post(Fn&& fn);
    void tick_countdown();
    void stop_countdown();

    const QString ui_mode_;
    const bool live_log_;
    std::shared_ptr<UpdateSession> session_;
    WindowsSessionEnd windows_session_end_;
    RepairLook repair_look_;
    QTimer countdown_timer_;
    // Written on the UI thread and by the worker as it reports the outcome: a tick that comes after the
    // session's end finds -1 and shows nothing.
    std::atomic<int> countdown_remaining_{-1};
};

}  // namespace orvi
