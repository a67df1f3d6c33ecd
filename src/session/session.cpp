#include "session/session.h"

#include "device/serial_steps.h"
#include "dfu/dfu_steps.h"
#include "host/background_run.h"
#include "host/build_info.h"
#include "host/config.h"
#include "host/platform.h"
#include "host/thread_handoff.h"
#include "host/timings.h"
#include "log/diagnostics.h"
#include "session/dfu_gate.h"
#include "session/integrity.h"
#include "session/session_diagnostics.h"
#include "session/session_log.h"
#include "session/step_loop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>
#include <atomic>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace orvi {

// The engine's state. Abort flags and the active step are atomics; the log and what its result line
// reports sit behind the session log's lock; the view, the programmer run and the worker have a lock each.
struct UpdateSession::State {
    explicit State(QString mode) : ui_mode(std::move(mode)) {}

    template <typename Fn>
    void with_view(Fn&& fn) {
        std::lock_guard lock(view_mutex);
        if (view) fn(*view);
    }
    void show_log_entry(const ScreenLogEntry& entry) {
        with_view([&](SessionView& shown) {
            if (shown.wants_live_log()) shown.append_log_entry(entry);
        });
    }
    // Just before the closing lines: writes the record when the box was left in DFU mode, removes it when
    // the box came back. `reason` is the result line's.
    void update_dfu_record(UpdateSession& session, const QString& reason);
    // Writes the record now, with `reason`; logs a failure, and with `announce` the record. Under record_mutex.
    void write_record(UpdateSession& session, const QString& reason, bool announce);

    const QString ui_mode;
    SessionLog log;

    std::atomic<bool> abort{false};           // immediate abort (button outside steps 2-4, or closing)
    std::atomic<bool> abort_graceful{false};  // graceful abort during steps 2-4
    std::atomic<int> active_step{0};          // number of the step now running, 0 = none
    // Held by the abort button while it decides the abort's kind from the active step, and by the chain
    // while it passes from one step to the next: a press lands wholly before or wholly after the passage.
    std::mutex abort_mutex;
    std::function<void(std::optional<Step>, Step)> boundary_probe;  // tests

    std::mutex view_mutex;
    SessionView* view = nullptr;

    enum class BoxWhereabouts { on_com_port, left_com_port, back };
    std::atomic<BoxWhereabouts> box_whereabouts{BoxWhereabouts::on_com_port};
    // The record is written by the worker (the moment the box leaves or returns, and at the session's end)
    // and by the UI thread (closing): one at a time, and a later write keeps the closing's reason.
    std::mutex record_mutex;
    QString record_reason;  // the reason a record written now carries
    // Set before the box can leave its COM port: the record file this session writes and removes (empty:
    // the single-box record) and the box it names.
    QString record_file;
    QString record_location;
    QString record_serial;

    // The programmer run in progress, for the graceful kill; registered by the run itself.
    mutable std::mutex run_mutex;
    KillableRun* active_run = nullptr;

    std::mutex worker_mutex;
    QThread* worker = nullptr;
};

namespace {

QString now_hms() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

UpdateSession::UpdateSession(QString ui_mode) : state_(std::make_unique<State>(std::move(ui_mode))) {}

// The last owner lets go after the worker has ended (the worker's closure holds an owner until Qt deletes
// the ended thread), through Qt's event queue, which ThreadSanitizer cannot see.
UpdateSession::~UpdateSession() { handoff_acquire(this); }

void UpdateSession::attach_view(SessionView* view) {
    std::lock_guard lock(state_->view_mutex);
    state_->view = view;
}

void UpdateSession::detach_view() {
    std::lock_guard lock(state_->view_mutex);
    state_->view = nullptr;
}

// ---- lifecycle ----------------------------------------------------------------------------------------

void UpdateSession::begin_session(const QString& box) {
    state_->abort = false;
    state_->abort_graceful = false;
    state_->active_step = 0;
    state_->box_whereabouts = State::BoxWhereabouts::on_com_port;
    {
        std::lock_guard lock(state_->record_mutex);
        state_->record_reason = DFU_RECORD_REASON_INTERRUPTED;
    }
    state_->log.open(
        QStringLiteral("\n========== SESSION START  %1  build=%2  built=%3  mode=%4  expected_fw=v%5  pid=%6%7 ==========")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), build_version(),
                 build_date(), state_->ui_mode, EXPECTED_FW_VERSION)
            .arg(QCoreApplication::applicationPid())
            .arg(box.isEmpty() ? QString() : QStringLiteral("  box=") + box));
}

void UpdateSession::launch_worker(const SessionSettings& settings) {
    // Before the worker exists, so a window closed at once still has them for its result line.
    std::optional<QString> recorded_fw_pre;
    if (settings.repair && settings.repair->record) recorded_fw_pre = settings.repair->record->fw_pre;
    state_->log.note_launch(settings.vcp, recorded_fw_pre);

    auto self = shared_from_this();
    QThread* thread = QThread::create([self, settings] {
        if (settings.repair) {
            self->sequence_repair(settings);
        } else {
            self->sequence(settings);
        }
        {
            std::lock_guard lock(self->state_->worker_mutex);
            if (self->state_->worker == QThread::currentThread()) self->state_->worker = nullptr;
        }
        handoff_release(self.get());  // this thread's last touch of the session
    });
    thread->setObjectName(QStringLiteral("update-worker"));
    {
        std::lock_guard lock(state_->worker_mutex);
        state_->worker = thread;
    }
    // The thread is never joined: closing the window abandons it. It deletes itself when it ends.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool UpdateSession::running() const { return state_->log.running(); }

bool UpdateSession::wait_for_worker(int timeout_ms) {
    QThread* thread = nullptr;
    {
        std::lock_guard lock(state_->worker_mutex);
        thread = state_->worker;
    }
    if (!thread) {
        handoff_acquire(this);
        return true;
    }
    const bool ended = thread->wait(timeout_ms);
    if (ended) {
        handoff_acquire(this);  // QThread::wait's lock is inside Qt, out of ThreadSanitizer's sight
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ended;
}

void UpdateSession::set_sequence_start_for_testing(std::chrono::steady_clock::time_point when) {
    state_->log.set_start(when);
}

std::optional<Step> UpdateSession::active_step() const { return step_with_number(state_->active_step.load()); }
std::optional<QString> UpdateSession::fw_pre() const { return state_->log.fw_pre(); }
std::optional<QString> UpdateSession::fw_post() const { return state_->log.fw_post(); }
std::optional<QString> UpdateSession::last_error_code() const { return state_->log.last_error_code(); }

std::optional<std::pair<QString, QString>> UpdateSession::customer_fail_msg() const {
    return state_->log.customer_fail_msg();
}

void UpdateSession::set_fw_pre(const QString& version) { state_->log.set_fw_pre(version); }
void UpdateSession::set_fw_post(const QString& version) { state_->log.set_fw_post(version); }

void UpdateSession::set_customer_fail_msg(const QString& main, const QString& sub) {
    state_->log.set_customer_fail_msg(main, sub);
}

std::optional<SessionOutcome> UpdateSession::on_close() {
    state_->abort = true;
    std::optional<SessionOutcome> closed;
    try {
        log(QStringLiteral("Window closed by user."), LogTag::warn);
        if (running()) state_->update_dfu_record(*this, QStringLiteral("window_closed"));
        SessionOutcome summary;
        summary.aborted = true;
        if (state_->log.append_closing_lines(QStringLiteral("ABORTED"), QStringLiteral("window_closed"),
                                             state_->active_step.load(), /*check_running=*/true,
                                             /*window_closing=*/true, &summary)) {
            closed = summary;
        }
        flush_log();
    } catch (...) {
        // Closing must always succeed; the log is best effort.
    }
    return closed;
}

// ---- the record of a box left in DFU mode ------------------------------------------------------------------

// The record is written the moment the box leaves its COM port, not only when the session ends: a
// process that is killed, crashes or is ended by a forced shutdown or a power loss never reaches its end,
// and the next start must still find the box in DFU mode recorded.
void UpdateSession::keep_record_of(const DfuRecord& record) {
    std::lock_guard lock(state_->record_mutex);
    state_->record_location = record.location;
    state_->record_serial = record.serial;
    if (!record.path.isEmpty()) state_->record_file = QDir::fromNativeSeparators(record.path);
}

void UpdateSession::note_box_left_com_port() {
    auto expected = State::BoxWhereabouts::on_com_port;
    if (!state_->box_whereabouts.compare_exchange_strong(expected, State::BoxWhereabouts::left_com_port)) return;
    std::lock_guard lock(state_->record_mutex);
    state_->write_record(*this, state_->record_reason, /*announce=*/false);
}

void UpdateSession::note_box_back() {
    if (state_->box_whereabouts.exchange(State::BoxWhereabouts::back) == State::BoxWhereabouts::back) return;
    std::lock_guard lock(state_->record_mutex);
    QString error;
    if (!remove_dfu_record(&error, state_->record_file)) {
        log(QStringLiteral("Could not remove the record of the box left in DFU mode: %1").arg(error), LogTag::warn);
    }
}

void UpdateSession::State::write_record(UpdateSession& session, const QString& reason, bool announce) {
    DfuRecord record;
    record.written = QDateTime::currentDateTimeUtc();
    log.fill_record(record);
    record.reason = reason;
    record.location = record_location;
    record.serial = record_serial;
    QString error;
    if (write_dfu_record(record, &error, record_file)) {
        // The moment the box leaves is not announced: the log tells it by the DPL and DFU lines already.
        if (announce) {
            session.log(QStringLiteral("The box was left in DFU mode; recorded for a repair: %1").arg(describe_dfu_record(record)),
                        LogTag::warn);
        }
    } else {
        session.log(QStringLiteral("Could not write the record of the box left in DFU mode: %1").arg(error), LogTag::warn);
    }
}

void UpdateSession::State::update_dfu_record(UpdateSession& session, const QString& reason) {
    std::lock_guard lock(record_mutex);
    // A later write (the worker noting the box's moves after the window closed) keeps this reason.
    record_reason = reason;
    const BoxWhereabouts where = box_whereabouts.load();
    if (where == BoxWhereabouts::on_com_port) return;  // this session never changed the box
    if (where == BoxWhereabouts::back) {
        QString error;
        if (!remove_dfu_record(&error, record_file)) {
            session.log(QStringLiteral("Could not remove the record of the box left in DFU mode: %1").arg(error), LogTag::warn);
        }
        return;
    }
    write_record(session, reason, /*announce=*/true);
}

// ---- abort control --------------------------------------------------------------------------------------

UpdateSession::AbortKind UpdateSession::request_abort(std::optional<Step>* step_out) {
    AbortKind kind = AbortKind::immediate;
    {
        std::lock_guard lock(state_->abort_mutex);
        if (state_->abort || state_->abort_graceful) return AbortKind::ignored;
        const std::optional<Step> step = active_step();
        if (step_out) *step_out = step;
        if (step && aborts_gracefully(*step)) {
            state_->abort_graceful = true;
            kind = AbortKind::graceful;
        } else {
            state_->abort = true;
        }
    }
    log(kind == AbortKind::graceful
            ? QStringLiteral("Abort requested — finishing up current process to avoid stranding the device.")
            : QStringLiteral("Abort requested by user."),
        LogTag::warn);
    return kind;
}

bool UpdateSession::pass_step_boundary(std::optional<Step> ended, Step next) {
    std::lock_guard lock(state_->abort_mutex);
    check_abort();
    if (ended && aborts_gracefully(*ended) && state_->abort_graceful) return false;
    if (state_->boundary_probe) state_->boundary_probe(ended, next);
    state_->active_step = step_number(next);
    return true;
}

void UpdateSession::set_boundary_probe_for_testing(std::function<void(std::optional<Step>, Step)> probe) {
    std::lock_guard lock(state_->abort_mutex);
    state_->boundary_probe = std::move(probe);
}

bool UpdateSession::abort_requested() const { return state_->abort.load(); }
bool UpdateSession::graceful_abort_requested() const { return state_->abort_graceful.load(); }
void UpdateSession::abort_immediately() { state_->abort = true; }

void UpdateSession::set_abort_state_for_testing(std::optional<Step> step, bool graceful, bool immediate) {
    std::lock_guard lock(state_->abort_mutex);
    state_->active_step = step_number(step);
    state_->abort_graceful = graceful;
    state_->abort = immediate;
}

void UpdateSession::clear_abort() {
    std::lock_guard lock(state_->abort_mutex);
    state_->abort = false;
    state_->abort_graceful = false;
    state_->active_step = 0;
}

void UpdateSession::schedule_graceful_kill() {
    const auto delay = std::chrono::duration<double>(timings().graceful_abort_buffer_s);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    // Under the lock the run leaves by: the run armed here is the one running now, and only it.
    std::lock_guard lock(state_->run_mutex);
    if (state_->active_run) state_->active_run->arm_kill(deadline);
}

void UpdateSession::set_active_run(KillableRun* run) {
    std::lock_guard lock(state_->run_mutex);
    state_->active_run = run;
}

std::optional<qint64> UpdateSession::programmer_pid() const {
    std::lock_guard lock(state_->run_mutex);
    if (!state_->active_run) return std::nullopt;
    return state_->active_run->pid();
}

// ---- session log ----------------------------------------------------------------------------------------

void UpdateSession::log(const QString& msg, LogTag tag, const QString& code) {
    const QString ts = now_hms();
    const int step = state_->active_step.load();
    if (const auto level = level_for_tag(tag)) {
        // Only ERROR lines decide why a session failed; codes on other lines are printed but not kept.
        const bool decides = !code.isEmpty() && *level == QLatin1String("ERROR");
        state_->log.append(format_message_line(ts, *level, step > 0 ? std::optional<int>(step) : std::nullopt, code, msg),
                           decides ? code : QString());
    }
    state_->show_log_entry({ScreenLogEntry::Kind::message, ts, tag, state_->active_step.load(), msg});
}

void UpdateSession::log_sep(const QString& title) {
    state_->log.append(separator_entry(title));
    state_->show_log_entry({ScreenLogEntry::Kind::separator, {}, LogTag::section, state_->active_step.load(), title});
}

void UpdateSession::log_block(const QString& text, LogTag tag) {
    state_->log.append(text);
    state_->show_log_entry({ScreenLogEntry::Kind::block, {}, tag, state_->active_step.load(), text});
}

void UpdateSession::flush_log() { state_->log.flush(); }

QStringList UpdateSession::buffered_entries() const { return state_->log.entries(); }

// ---- screen services --------------------------------------------------------------------------------------

void UpdateSession::set_step(int row, StepState state) {
    state_->with_view([&](SessionView& view) { view.set_step(row, state); });
}

void UpdateSession::set_step(Step step, StepState state) { set_step(step_row(step), state); }

void UpdateSession::reset_steps() {
    state_->with_view([](SessionView& view) { view.reset_steps(); });
}

void UpdateSession::set_status(const QString& message) {
    state_->with_view([&](SessionView& view) { view.set_status(message); });
}

void UpdateSession::report_status(StatusKind kind) {
    state_->with_view([&](SessionView& view) { view.show_status_kind(kind); });
}

void UpdateSession::set_progress(const QString& phase, int percent) {
    state_->with_view([&](SessionView& view) { view.set_progress(phase, percent); });
}

// ---- the chain --------------------------------------------------------------------------------------------

void UpdateSession::begin_step(Step step) {
    state_->active_step = step_number(step);
    log_sep(step_log_title(step));
    set_step(step, StepState::active);
}

void UpdateSession::skip_step(Step step) {
    state_->active_step = step_number(step);
    log_sep(step_log_title(step));
    log(QStringLiteral("Skipped: the box is already in DFU mode (repair)."));
    set_step(step, StepState::skipped);
}

bool UpdateSession::open_session(const SessionSettings& s) {
    {
        // The programmer's version query needs nothing from the header: it runs beside its collectors.
        BackgroundRun<QString> cube_version([cli = s.cli] { return cube_cli_version(cli); });
        log_diagnostics_header(*this);
        log_session_metadata(*this, s.cli, s.bin_file, cube_version.take());
    }
    check_abort();

    log_sep(QStringLiteral("PRE-FLIGHT — FIRMWARE INTEGRITY CHECK"));
    if (!verify_firmware_hash(*this, s.bin_file)) {
        log(QStringLiteral("Refusing to proceed. No device state has been changed."), LogTag::warn);
        return false;
    }
    check_abort();
    return true;
}

void UpdateSession::sequence(const SessionSettings& s) {
    run_chain([&] {
        if (!open_session(s)) return finish(false);

        // The box as its COM port shows it now, before it leaves it: its DFU device is paired by it.
        BoxIdentity box{s.vcp, s.usb_location, s.usb_serial};
        if (box.location.isEmpty() && box.serial.isEmpty()) {
            try {
                box = box_identity_of(s.vcp, platform().list_ports());
            } catch (const PlatformError&) {
                // Not known: the pairing says so when the DFU device is seen.
            }
        }
        {
            // A batch's session keeps the record of its own box; a single-box session the one record of old.
            std::lock_guard lock(state_->record_mutex);
            state_->record_location = box.location;
            state_->record_serial = box.serial;
            // A box known by neither is known by its port.
            if (s.dfu_gate) {
                state_->record_file = box.location.isEmpty() && box.serial.isEmpty()
                                          ? dfu_record_path_for(QString(), QStringLiteral("port:") + s.vcp)
                                          : dfu_record_path_for(box.location, box.serial);
            }
        }
        DfuTarget target{box, s.dfu_gate != nullptr, std::nullopt, QString()};
        DfuGatePass pass(s.dfu_gate.get());
        std::optional<QString> fw_version;
        const bool ok = run_steps(*this, {
            {Step::current_firmware_check, [&] { return step_pre_gv_check(*this, s.cli, s.bin_file, s.vcp, s.baud); }},
            {Step::enter_dfu_mode,
             [&] {
                 if (!enter_dfu_gate(pass, box)) return false;
                 return step_enter_dpl(*this, s.vcp, s.baud);
             }},
            {Step::wait_for_dfu_device,
             [&] {
                 if (!step_wait_for_dfu(*this, s.cli, s.vcp, &target)) return false;
                 return !pass.gate() || check_batch_pairing(pass, target);
             }},
            {Step::program, [&] { return step_program_firmware(*this, s.cli, s.bin_file, s.addr, target.serial); }},
            {Step::reset, [&] { return step_reset_device(*this, s.cli, s.addr, target.serial); }},
            {Step::wait_for_reboot,
             [&] {
                 const bool back = step_wait_for_vcp_reboot(*this, s.vcp);
                 if (back) pass.leave();
                 return back;
             }},
            {Step::firmware_version_check,
             [&] {
                 const auto [verified, version] = step_verify_gv(*this, s.vcp, s.baud);
                 fw_version = version;
                 return verified;
             }},
        });
        if (!ok) return finish(false);
        log_done(fw_version);
        finish(true, fw_version);
    });
}

bool UpdateSession::enter_dfu_gate(DfuGatePass& pass, const BoxIdentity& box) {
    if (!pass.gate()) return true;
    const bool location_known = !box.location.isEmpty();
    const QString why = pass.gate()->wait_reason(location_known);
    if (!why.isEmpty()) {
        log(QStringLiteral("Waiting before DPL: %1.").arg(why), LogTag::dim);
        set_status(QStringLiteral("Waiting for another box to finish its update mode..."));
    }
    if (!pass.enter(location_known, [this] { return abort_requested() || graceful_abort_requested(); })) {
        check_abort();
        log(QStringLiteral("Stopped while waiting before DPL: the box was not changed."), LogTag::warn);
        return false;
    }
    if (!why.isEmpty()) log(QStringLiteral("Its turn: switching the box into update mode."), LogTag::dim);
    return true;
}

bool UpdateSession::check_batch_pairing(DfuGatePass& pass, const DfuTarget& target) {
    if (target.pairing && target.pairing->certain()) {
        const bool own_serial = !target.box.serial.isEmpty() &&
                                target.pairing->device->serial.compare(target.box.serial, Qt::CaseInsensitive) == 0;
        pass.learned(own_serial);
        return true;
    }
    pass.learned(false);
    // Not paired with certainty: acceptable only for a box that is alone in its DFU phases and where no
    // list of DFU devices could have told more (the programmer's first DFU device is then this box's).
    if (!target.pairing && pass.gate()->inside() == 1) return true;
    log(QStringLiteral("The DFU device cannot be told apart from another with certainty: not programmed."), LogTag::error,
        reason::E_DFU_NOT_SINGLE);
    set_step(Step::wait_for_dfu_device, StepState::error);
    return false;
}

void UpdateSession::run_chain(const std::function<void()>& chain) {
    try {
        chain();
    } catch (const Abort&) {
        log(QStringLiteral("Aborted by user."), LogTag::warn);
        finish(false);
    } catch (const std::exception& error) {
        log(QStringLiteral("Unexpected error: %1").arg(QString::fromLocal8Bit(error.what())), LogTag::error);
        log(QStringLiteral("Traceback: %1 raised in the update worker").arg(QString::fromLatin1(typeid(error).name())),
             LogTag::dim);
        finish(false);
    } catch (...) {
        log(QStringLiteral("Unexpected error: unknown error"), LogTag::error);
        finish(false);
    }
}

void UpdateSession::finish(bool ok, const std::optional<QString>& fw_version) {
    // After the window closed, the dump would only run tools for lines that are dropped anyway.
    if (!ok && DIAG_FAILURE_DUMP && !state_->log.closed()) {
        try {
            log_failure_dump(*this);
        } catch (const std::exception& error) {
            log(QStringLiteral("Failure dump aborted: %1").arg(QString::fromLocal8Bit(error.what())), LogTag::warn);
        } catch (...) {
            log(QStringLiteral("Failure dump aborted: unknown error"), LogTag::warn);
        }
    }
    const bool aborted = state_->abort_graceful.load();
    const std::optional<QString> last_code = state_->log.settle(fw_version);
    const QString result = ok ? QStringLiteral("PASS") : aborted ? QStringLiteral("ABORTED") : QStringLiteral("FAIL");
    const QString reason = last_code ? *last_code : aborted ? QStringLiteral("user_abort") : QStringLiteral("-");
    SessionOutcome outcome{ok, fw_version, aborted, customer_fail_msg()};
    outcome.fw_version_expected = ok && fw_version && *fw_version == EXPECTED_FW_VERSION;
    // When the window was closed first, its handler has already written this session's closing lines and
    // seen to the record.
    if (!state_->log.closed()) state_->update_dfu_record(*this, reason);
    state_->log.append_closing_lines(result, reason, state_->active_step.load(), /*check_running=*/true,
                                     /*window_closing=*/false, &outcome);
    flush_log();
    state_->active_step = 0;
    state_->with_view([&](SessionView& view) { view.show_outcome(outcome); });
}

void UpdateSession::log_done(const std::optional<QString>& fw_version) {
    log_sep(QStringLiteral("DONE"));
    if (fw_version) {
        log(QStringLiteral("✔  Updated to FW Version: v%1").arg(*fw_version), LogTag::ok);
        if (*fw_version == EXPECTED_FW_VERSION) {
            log(QStringLiteral("✔  Version matches expected v%1.").arg(EXPECTED_FW_VERSION), LogTag::ok);
        } else {
            log(QStringLiteral("⚠  v%1 ≠ expected v%2.").arg(*fw_version, EXPECTED_FW_VERSION), LogTag::warn);
            log(QStringLiteral("   Check that the correct firmware file was used."), LogTag::warn);
        }
    } else {
        log(QStringLiteral("⚠  Update complete but version not confirmed."), LogTag::warn);
    }
}

}  // namespace orvi
