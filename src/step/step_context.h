// What a step of the update may use of the session that runs it: the session log, the screen (step rows,
// status line, progress, the moments a face may word), the abort token, and what is known about the box. The
// engine implements it; the steps in src/device and src/dfu take it and know nothing else of the engine.
// Timings and the platform stay the process-wide timings() and platform().
#pragma once

#include "log/log_format.h"
#include "step/status_kind.h"
#include "step/step_table.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace orvi {

// Thrown by the abort checks when an immediate abort was asked for; only the engine's chain catches it.
struct StepAbort {};

// A run of an outside program that a graceful abort may have to end. The run registers itself with the
// context while its process runs and unregisters before it ends.
class KillableRun {
public:
    virtual ~KillableRun() = default;
    // Any thread: the run kills its own process once `deadline` has passed. Only this run is affected.
    virtual void arm_kill(std::chrono::steady_clock::time_point deadline) = 0;
    // The process id of the running program.
    virtual qint64 pid() const = 0;
};

class StepContext {
public:
    virtual ~StepContext() = default;

    // ---- session log (any thread) ----
    virtual void log(const QString& msg, LogTag tag = LogTag::info, const QString& code = {}) = 0;
    virtual void log_sep(const QString& title) = 0;
    virtual void log_block(const QString& text, LogTag tag = LogTag::dim) = 0;
    virtual void flush_log() = 0;

    // ---- the screen ----
    virtual void set_step(Step step, StepState state) = 0;
    virtual void set_status(const QString& message) = 0;
    virtual void set_progress(const QString& phase, int percent) = 0;
    // A moment each face words its own way (or not at all).
    virtual void report_status(StatusKind kind) = 0;

    // ---- abort token ----
    // An immediate abort was asked for.
    virtual bool abort_requested() const = 0;
    // Throws StepAbort when an immediate abort was asked for.
    void check_abort() const;
    // Abortable sleep in slices of `slice` seconds (the timings' slice when not given); the elapsed time
    // is the sum of the nominal slices.
    void sleep(double seconds, double slice = 0) const;
    // The programmer run in progress (nullptr when it ends), for the graceful kill.
    virtual void set_active_run(KillableRun* run) = 0;

    // ---- what is known about the box ----
    virtual std::optional<QString> last_error_code() const = 0;
    virtual void set_fw_pre(const QString& version) = 0;
    virtual void set_fw_post(const QString& version) = 0;
    virtual void set_customer_fail_msg(const QString& main, const QString& sub) = 0;
    // Where the box is, for the record of a box left in DFU mode.
    virtual void note_box_left_com_port() = 0;  // DPL acknowledged, or the DFU device seen
    virtual void note_box_back() = 0;           // step 6 saw the COM port return
};

}  // namespace orvi
