// The update engine: one firmware update session, the chain of steps it runs on its worker thread, and
// its log. It knows no widgets and no face; it reaches the screen only through SessionView. The steps are
// free functions that take the StepContext this class implements; both chains run them in one step loop.
#pragma once

#include "dfu/dfu_steps.h"
#include "step/step_context.h"
#include "session/session_settings.h"
#include "session/session_view.h"

#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvi {

class DfuGatePass;

class UpdateSession : public StepContext, public std::enable_shared_from_this<UpdateSession> {
public:
    using Abort = StepAbort;  // thrown by the abort checks on an immediate abort; caught by the chain
    enum class AbortKind { ignored, graceful, immediate };

    // `ui_mode`: the face's name, written in the session's start line.
    explicit UpdateSession(QString ui_mode);
    ~UpdateSession() override;

    // The face attaches its view and detaches it before it is destroyed; calls made meanwhile go nowhere.
    void attach_view(SessionView* view);
    void detach_view();

    // ---- lifecycle (UI thread) ----
    static QStringList validate(const SessionSettings& settings) { return validate_settings(settings); }
    // Resets the session state and writes the session start line; `box`, when given (a batch's box:
    // "COM7,1-1.7,3473356B3107"), ends it as box=...
    void begin_session(const QString& box = {});
    // Starts the worker thread running the update chain (or, for a repair, the repair chain).
    void launch_worker(const SessionSettings& settings);
    bool running() const;
    // The window closes: aborts, writes the closing lines of a running session (exactly once, whoever of
    // this and finish gets there first) and flushes. Returns what they said; nullopt when none ran.
    std::optional<SessionOutcome> on_close();
    bool wait_for_worker(int timeout_ms);  // tests
    void set_sequence_start_for_testing(std::chrono::steady_clock::time_point when);

    // ---- abort control ----
    // UI thread: the kind follows the running step's abort policy; `step`, when given, receives that step.
    AbortKind request_abort(std::optional<Step>* step = nullptr);
    // Arms the graceful kill of the programmer run in progress, if any, after the timings' buffer.
    void schedule_graceful_kill();
    std::optional<qint64> programmer_pid() const;  // nullopt when no programmer runs
    bool abort_requested() const override;
    bool graceful_abort_requested() const;
    void abort_immediately();  // whatever the step: the chain stops at its next check
    void set_abort_state_for_testing(std::optional<Step> step, bool graceful, bool immediate);
    // Start new: forgets the last session's abort and active step (UI thread, no session running).
    void clear_abort();

    // ---- session log and screen (any thread); the step context ----
    void log(const QString& msg, LogTag tag = LogTag::info, const QString& code = {}) override;
    void log_sep(const QString& title) override;
    void log_block(const QString& text, LogTag tag = LogTag::dim) override;
    void flush_log() override;
    QStringList buffered_entries() const;
    void set_step(int row, StepState state);
    void set_step(Step step, StepState state) override;
    void reset_steps();
    void set_status(const QString& message) override;
    void set_progress(const QString& phase, int percent) override;
    void report_status(StatusKind kind) override;
    void set_active_run(KillableRun* run) override;
    std::optional<QString> last_error_code() const override;
    void set_fw_pre(const QString& version) override;
    void set_fw_post(const QString& version) override;
    void set_customer_fail_msg(const QString& main, const QString& sub) override;
    void note_box_left_com_port() override;
    void note_box_back() override;

    // ---- the chain (worker thread), and what it knows (any thread) ----
    void finish(bool ok, const std::optional<QString>& fw_version = std::nullopt);
    // Between two steps of a chain (or before its first), in one piece as far as the abort button can
    // tell: throws Abort for an immediate abort, returns false when a graceful abort was asked while
    // `ended` ran (the chain stops here), else makes `next` the active step, so that a later press is
    // taken as an abort of `next`.
    bool pass_step_boundary(std::optional<Step> ended, Step next);
    // Tests: called inside the passage, after its checks and before `next` becomes active.
    void set_boundary_probe_for_testing(std::function<void(std::optional<Step> ended, Step next)> probe);
    void begin_step(Step step);  // the step becomes the active one; its separator and running row
    void skip_step(Step step);  // repair only: a skipped step's separator, log line and row
    std::optional<Step> active_step() const;
    std::optional<QString> fw_pre() const;
    std::optional<QString> fw_post() const;
    std::optional<std::pair<QString, QString>> customer_fail_msg() const;

private:
    struct State;
    void sequence(const SessionSettings& settings);
    void sequence_repair(const SessionSettings& settings);
    bool open_session(const SessionSettings& settings);  // the shared opening; false: the pre-flight refused
    void log_done(const std::optional<QString>& fw_version);
    void run_chain(const std::function<void()>& chain);
    // A repair: the record it was started from is the one it removes or rewrites.
    void keep_record_of(const DfuRecord& record);
    // A batch's box: waits before DPL until the DFU gate lets it in; false when stopped meanwhile.
    bool enter_dfu_gate(DfuGatePass& pass, const BoxIdentity& box);
    // A batch's box whose DFU device was seen: tells the gate what was learned; false (step 3 failed)
    // when the device cannot be told apart with certainty.
    bool check_batch_pairing(DfuGatePass& pass, const DfuTarget& target);  // in the guard: an abort or error ends the session

    const std::unique_ptr<State> state_;
};

}  // namespace orvi
