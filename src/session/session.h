// The update engine: the state of one firmware update session, the chain of steps it runs on its worker
// thread, and the session log. It knows no widgets; it reaches the screen only through SessionView.
//
// The steps are free functions in the folder of their subject (the serial steps in src/device, the DFU
// steps and the programmer run in src/dfu, the diagnostics in src/log, the integrity check here) that take
// the StepContext this class implements; the two chains wire them into one step loop.
#pragma once

#include "host/palette.h"
#include "log/log_format.h"
#include "log/step_context.h"
#include "session/dfu_record.h"
#include "session/session_view.h"
#include "session/step_table.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QProcess;
class QThread;

namespace orvi {

// The settings a session runs with, taken on the UI thread when it starts, trimmed.
struct SessionSettings {
    QString cli;       // programmer path
    QString bin_file;  // firmware image
    QString addr;      // flash address
    QString baud;      // baud rate as text
    QString vcp;       // the box's COM port (device name); for a repair the record's, possibly empty
    // Set for a repair session: the box is already in DFU mode, and the chain starts at step 3.
    struct Repair {
        std::optional<DfuRecord> record;  // nullopt: programming a DFU device without a record (developer)
    };
    std::optional<Repair> repair;
};

class UpdateSession : public StepContext, public std::enable_shared_from_this<UpdateSession> {
public:
    // Thrown by the abort checks when an immediate abort was requested; caught only by the chain.
    using Abort = StepAbort;

    explicit UpdateSession(QString ui_mode);
    ~UpdateSession() override;
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    QString ui_mode() const { return ui_mode_; }
    bool developer_mode() const override;
    // The developer window and the console show every log line as it is written (dim ones included).
    bool shows_live_log() const;

    // The window attaches itself as the view and detaches before it is destroyed; calls made while no view
    // is attached go nowhere.
    void attach_view(SessionView* view);
    void detach_view();

    // ---- lifecycle (UI thread) ----
    static QStringList _validate(const SessionSettings& settings);
    // Resets the session state and writes the session start line: the engine half of _start.
    void begin_session();
    // Starts the worker thread running _sequence (or, for a repair, _sequence_repair) with the snapshot.
    void launch_worker(const SessionSettings& settings);
    bool running() const;
    // The engine half of the window's close request: aborts, writes the closing lines of a running session
    // (exactly once, whoever of this and _finish gets there first) and flushes the log.
    // Returns what the closing lines said, or nullopt when no session was running.
    std::optional<SessionOutcome> _on_close();
    // Tests: waits until the worker thread has ended.
    bool wait_for_worker(int timeout_ms);
    // Tests: pretends the session started at `when` (durations are measured from it).
    void set_sequence_start_for_testing(std::chrono::steady_clock::time_point when);

    // ---- abort control (UI thread) ----
    enum class AbortKind { ignored, graceful, immediate };
    // Decides the kind from the step running now and its abort policy; `step`, when given, receives the
    // step the decision was made for (nullopt: none), so the caller's countdown and kill follow the same
    // step even if the worker moves on.
    AbortKind request_abort(std::optional<Step>* step = nullptr);
    // Arms the graceful kill of the programmer run in progress (none: nothing happens; a run started later
    // is never killed): it ends once the timings' buffer has passed.
    void _schedule_graceful_kill();
    // The programmer run in progress: its process id, nullopt when none runs (any thread).
    std::optional<qint64> programmer_pid() const;
    // What was asked for so far in this session (any thread).
    bool abort_requested() const override { return _abort.load(); }
    bool graceful_abort_requested() const { return _abort_graceful.load(); }
    // An immediate abort whatever the step now running (any thread): the chain stops at its next check.
    void abort_immediately() { _abort = true; }
    // Tests: the abort state and the active step as if a session had got there.
    void set_abort_state_for_testing(std::optional<Step> step, bool graceful, bool immediate);
    // Start new: forgets an abort asked for in the session before, and that any step ran (UI thread, no
    // session running).
    void clear_abort();
    // -1 when no countdown runs.
    std::atomic<int> _abort_countdown_remaining{-1};

    // ---- session log (any thread) ----
    void _log(const QString& msg, LogTag tag = LogTag::info, const QString& code = {});
    void _log_sep(const QString& title);
    void _log_block(const QString& text, LogTag tag = LogTag::dim);
    void _flush_log();
    QStringList buffered_entries() const;  // tests and diagnostics

    // ---- screen services (any thread) ----
    void _set_step(int row, StepState state);
    void _set_step(Step step, StepState state);
    void _reset_steps();
    void _set_status(const QString& message);
    void _set_customer_main(const QString& message, const QString& color = palette::TEXT);
    void _set_customer_sub(const QString& message);
    void _set_progress(const QString& phase, int percent);

    // ---- the step context (the steps' view of this session; any thread) ----
    void log(const QString& msg, LogTag tag = LogTag::info, const QString& code = {}) override { _log(msg, tag, code); }
    void log_sep(const QString& title) override { _log_sep(title); }
    void log_block(const QString& text, LogTag tag = LogTag::dim) override { _log_block(text, tag); }
    void flush_log() override { _flush_log(); }
    void set_step(Step step, StepState state) override { _set_step(step, state); }
    void set_status(const QString& message) override { _set_status(message); }
    void set_progress(const QString& phase, int percent) override { _set_progress(phase, percent); }
    void set_customer_main(const QString& message, const QString& color = palette::TEXT) override {
        _set_customer_main(message, color);
    }
    void set_customer_sub(const QString& message) override { _set_customer_sub(message); }
    void set_active_run(KillableRun* run) override;

    // ---- the chain (worker thread) ----
    void _sequence(const SessionSettings& settings);
    // A repair: pre-flight, steps 1 and 2 skipped, steps 3 to 7 on the box already in DFU mode.
    void _sequence_repair(const SessionSettings& settings);
    void _finish(bool ok, const std::optional<QString>& fw_version = std::nullopt);
    void _check_abort() { check_abort(); }
    // The opening of every step: it becomes the active step, its separator is logged and its row shown
    // as running.
    void begin_step(Step step);
    // Repair only: a skipped step's separator, log line and row.
    void _skip_step(Step step);
    // Abortable sleep (see StepContext::sleep).
    void _sleep(double seconds, double step = 0) { sleep(seconds, step); }

    // ---- where the box is, for the record of a box left in DFU mode (worker thread) ----
    void note_box_left_com_port() override;  // DPL acknowledged, or the DFU device seen
    void note_box_back() override;           // step 6 saw the COM port return

    // ---- session state ----
    std::optional<Step> active_step() const { return step_with_number(_active_step.load()); }

    // Read by the UI thread; guarded by the log buffer lock.
    std::optional<QString> fw_pre() const;
    std::optional<QString> fw_post() const;
    std::optional<QString> last_error_code() const override;
    std::optional<std::pair<QString, QString>> customer_fail_msg() const;
    void set_fw_pre(const QString& version) override;
    void set_fw_post(const QString& version) override;
    void set_customer_fail_msg(const QString& main, const QString& sub) override;

private:
    // The opening both chains share: diagnostics header, session metadata and the integrity pre-flight.
    // False when the pre-flight refused the image (nothing has touched the box).
    bool open_session(const SessionSettings& settings);
    void log_done(const std::optional<QString>& fw_version);

    template <typename Fn>
    void with_view(Fn&& fn) {
        std::lock_guard lock(view_mutex_);
        if (view_) fn(*view_);
    }
    // Appends the result and session end lines unless the session was already closed; true if it did.
    // `window_closing`: the window's close handler is ending the log (see log_closed_).
    // `summary`, when given, receives what the lines said.
    bool append_closing_lines(const QString& result, const QString& reason, bool check_running,
                              bool window_closing = false, SessionOutcome* summary = nullptr);
    void show_log_entry(ScreenLogEntry entry);
    bool log_closed() const;
    // Just before the closing lines: writes the record when the box was left in DFU mode, removes it when
    // the box came back. `reason` is the result line's.
    void update_dfu_record(const QString& reason);
    // Runs a chain inside the exception guard: an immediate abort and any unexpected error end the session.
    void run_chain(const std::function<void()>& chain);
    QString step_text() const;
    int duration_seconds() const;  // callers hold the log buffer lock

    const QString ui_mode_;

    std::atomic<bool> _abort{false};           // immediate abort (button outside steps 2-4, or closing)
    std::atomic<bool> _abort_graceful{false};  // graceful abort during steps 2-4
    std::atomic<int> _active_step{0};          // number of the step now running, 0 = none

    std::mutex view_mutex_;
    SessionView* view_ = nullptr;

    mutable std::mutex _log_buffer_lock;
    QStringList _log_buffer;
    std::mutex flush_mutex_;  // keeps concurrent flushes in buffer order
    bool running_ = false;
    // Set when the window's close handler has written its closing lines: the program is ending, and what
    // the abandoned worker still logs would land after the session's end line. Reset by begin_session.
    bool log_closed_ = false;
    std::optional<std::chrono::steady_clock::time_point> _sequence_start_ts;
    std::optional<QString> _fw_pre;
    std::optional<QString> _fw_post;
    std::optional<QString> _last_error_code;
    std::optional<std::pair<QString, QString>> _customer_fail_msg;
    QString record_port_;  // the box's COM port as a record would name it

    enum class BoxWhereabouts { on_com_port, left_com_port, back };
    std::atomic<BoxWhereabouts> box_whereabouts_{BoxWhereabouts::on_com_port};

    // The programmer run in progress, for the graceful kill; registered by the run itself.
    mutable std::mutex run_mutex_;
    KillableRun* active_run_ = nullptr;

    std::mutex worker_mutex_;
    QThread* worker_ = nullptr;
};

// The session's tasks other threads might want as plain text.
QString step_state_name(StepState state);

}  // namespace orvi
