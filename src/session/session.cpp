#include "session/session.h"

#include "device/serial_steps.h"
#include "dfu/dfu_steps.h"
#include "host/background_run.h"
#include "host/build_info.h"
#include "host/config.h"
#include "host/thread_handoff.h"
#include "host/timings.h"
#include "host/safe_file.h"
#include "log/diagnostics.h"
#include "log/log_file.h"
#include "session/integrity.h"
#include "session/step_loop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>
#include <exception>
#include <thread>
#include <typeinfo>

namespace orvi {

namespace {

QString now_hms() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

bool is_existing_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

QString step_state_name(StepState state) {
    switch (state) {
    case StepState::idle: return QStringLiteral("idle");
    case StepState::active: return QStringLiteral("active");
    case StepState::done: return QStringLiteral("done");
    case StepState::error: return QStringLiteral("error");
    case StepState::skipped: return QStringLiteral("skipped");
    }
    return QStringLiteral("idle");
}

UpdateSession::UpdateSession(QString ui_mode) : ui_mode_(std::move(ui_mode)) {}

// The last owner lets go after the worker has ended (the worker's closure holds an owner until Qt deletes
// the ended thread), through Qt's event queue, which ThreadSanitizer cannot see.
UpdateSession::~UpdateSession() { handoff_acquire(this); }

bool UpdateSession::developer_mode() const { return ui_mode_ == QLatin1String(UI_MODE_DEVELOPER); }

bool UpdateSession::shows_live_log() const { return developer_mode() || ui_mode_ == QLatin1String(UI_MODE_CLI); }

QList<ScreenLogSegment> screen_segments(const ScreenLogEntry& entry) {
    switch (entry.kind) {
    case ScreenLogEntry::Kind::message:
        return {{QStringLiteral("[%1]  ").arg(entry.time), LogTag::dim}, {entry.text + QLatin1Char('\n'), entry.tag}};
    case ScreenLogEntry::Kind::separator:
        return {{separator_entry(entry.text) + QLatin1Char('\n'), LogTag::section}};
    case ScreenLogEntry::Kind::block:
        return {{entry.text + QLatin1Char('\n'), entry.tag}};
    }
    return {};
}

void UpdateSession::attach_view(SessionView* view) {
    std::lock_guard lock(view_mutex_);
    view_ = view;
}

void UpdateSession::detach_view() {
    std::lock_guard lock(view_mutex_);
    view_ = nullptr;
}

// ---- lifecycle ----------------------------------------------------------------------------------------

QStringList UpdateSession::_validate(const SessionSettings& settings) {
    QStringList errors;
    if (!is_existing_file(settings.cli)) {
        errors << QStringLiteral("STM32CubeProgrammer CLI not found.\nPlease install STM32CubeProgrammer from ST's website.");
    }
    if (!is_existing_file(settings.bin_file)) errors << QStringLiteral("Firmware file not found.");
    // A repair may run without a port: the box is in DFU mode, and its COM port may come back under a new name.
    if (settings.vcp.isEmpty() && !settings.repair) errors << QStringLiteral("No device port selected.");
    return errors;
}

void UpdateSession::begin_session() {
    _abort = false;
    _abort_graceful = false;
    _active_step = 0;
    _abort_countdown_remaining = -1;
    box_whereabouts_ = BoxWhereabouts::on_com_port;
    const QString start_line =
        QStringLiteral("\n========== SESSION START  %1  build=%2  built=%3  mode=%4  expected_fw=v%5  pid=%6 ==========")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), build_version(),
                 build_date(), ui_mode_, EXPECTED_FW_VERSION)
            .arg(QCoreApplication::applicationPid());
    std::lock_guard lock(_log_buffer_lock);
    _customer_fail_msg.reset();
    _sequence_start_ts = std::chrono::steady_clock::now();
    _fw_pre.reset();
    _fw_post.reset();
    _last_error_code.reset();
    record_port_.clear();
    running_ = true;
    log_closed_ = false;
    // Lines buffered before the start (the auto-scan's probe history) belong to no session.
    _log_buffer.clear();
    _log_buffer.append(start_line);
}

void UpdateSession::launch_worker(const SessionSettings& settings) {
    {
        // Before the worker exists, so a window closed at once still has them for its result line.
        std::lock_guard lock(_log_buffer_lock);
        record_port_ = settings.vcp;
        if (settings.repair && settings.repair->record && settings.repair->record->fw_pre) {
            _fw_pre = settings.repair->record->fw_pre;
        }
    }
    auto self = shared_from_this();
    QThread* thread = QThread::create([self, settings] {
        if (settings.repair) {
            self->_sequence_repair(settings);
        } else {
            self->_sequence(settings);
        }
        {
            std::lock_guard lock(self->worker_mutex_);
            if (self->worker_ == QThread::currentThread()) self->worker_ = nullptr;
        }
        handoff_release(self.get());  // this thread's last touch of the session
    });
    thread->setObjectName(QStringLiteral("update-worker"));
    {
        std::lock_guard lock(worker_mutex_);
        worker_ = thread;
    }
    // The thread is never joined: closing the window abandons it. It deletes itself when it ends.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool UpdateSession::running() const {
    std::lock_guard lock(_log_buffer_lock);
    return running_;
}

bool UpdateSession::wait_for_worker(int timeout_ms) {
    QThread* thread = nullptr;
    {
        std::lock_guard lock(worker_mutex_);
        thread = worker_;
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
    std::lock_guard lock(_log_buffer_lock);
    _sequence_start_ts = when;
}

std::optional<QString> UpdateSession::fw_pre() const {
    std::lock_guard lock(_log_buffer_lock);
    return _fw_pre;
}

std::optional<QString> UpdateSession::fw_post() const {
    std::lock_guard lock(_log_buffer_lock);
    return _fw_post;
}

std::optional<QString> UpdateSession::last_error_code() const {
    std::lock_guard lock(_log_buffer_lock);
    return _last_error_code;
}

std::optional<std::pair<QString, QString>> UpdateSession::customer_fail_msg() const {
    std::lock_guard lock(_log_buffer_lock);
    return _customer_fail_msg;
}

void UpdateSession::set_fw_pre(const QString& version) {
    std::lock_guard lock(_log_buffer_lock);
    _fw_pre = version;
}

void UpdateSession::set_fw_post(const QString& version) {
    std::lock_guard lock(_log_buffer_lock);
    _fw_post = version;
}

void UpdateSession::set_customer_fail_msg(const QString& main, const QString& sub) {
    std::lock_guard lock(_log_buffer_lock);
    _customer_fail_msg = std::make_pair(main, sub);
}

QString UpdateSession::step_text() const {
    const int step = _active_step.load();
    return step > 0 ? QString::number(step) : QStringLiteral("-");
}

int UpdateSession::duration_seconds() const {
    if (!_sequence_start_ts) return 0;
    const auto elapsed = std::chrono::steady_clock::now() - *_sequence_start_ts;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

bool UpdateSession::append_closing_lines(const QString& result, const QString& reason, bool check_running,
                                         bool window_closing, SessionOutcome* summary) {
    std::lock_guard lock(_log_buffer_lock);
    // Under the same lock as the lines themselves, so nothing of the worker slips in after them.
    if (window_closing) log_closed_ = true;
    if (check_running && !running_) return false;
    running_ = false;
    const QString step = step_text();
    const int duration = duration_seconds();
    _log_buffer.append(QStringLiteral("[%1] [INFO] RESULT: %2  step=%3  reason=%4  fw_pre=%5  fw_post=%6  duration=%7s")
                           .arg(now_hms(), result, step, reason, _fw_pre.value_or(QStringLiteral("-")),
                                _fw_post.value_or(QStringLiteral("-")))
                           .arg(duration));
    _log_buffer.append(QStringLiteral("========== SESSION END  result=%1 ==========").arg(result));
    if (summary) {
        summary->result = result;
        summary->step = step;
        summary->reason = reason;
        summary->fw_pre = _fw_pre;
        summary->fw_post = _fw_post;
        summary->duration_s = duration;
    }
    return true;
}

std::optional<SessionOutcome> UpdateSession::_on_close() {
    _abort = true;
    std::optional<SessionOutcome> closed;
    try {
        _log(QStringLiteral("Window closed by user."), LogTag::warn);
        if (running()) update_dfu_record(QStringLiteral("window_closed"));
        SessionOutcome summary;
        summary.aborted = true;
        if (append_closing_lines(QStringLiteral("ABORTED"), QStringLiteral("window_closed"), /*check_running=*/true,
                                 /*window_closing=*/true, &summary)) {
            closed = summary;
        }
        _flush_log();
    } catch (...) {
        // Closing must always succeed; the log is best effort.
    }
    return closed;
}

// ---- the record of a box left in DFU mode ------------------------------------------------------------------

void UpdateSession::note_box_left_com_port() {
    auto expected = BoxWhereabouts::on_com_port;
    box_whereabouts_.compare_exchange_strong(expected, BoxWhereabouts::left_com_port);
}

void UpdateSession::note_box_back() { box_whereabouts_ = BoxWhereabouts::back; }

void UpdateSession::update_dfu_record(const QString& reason) {
    const BoxWhereabouts where = box_whereabouts_.load();
    if (where == BoxWhereabouts::on_com_port) return;  // this session never changed the box
    QString error;
    if (where == BoxWhereabouts::back) {
        if (safe_file::exists_no_follow(dfu_record_path()) && !remove_dfu_record(&error)) {
            _log(QStringLiteral("Could not remove the record of the box left in DFU mode: %1").arg(error), LogTag::warn);
        }
        return;
    }
    DfuRecord record;
    record.written = QDateTime::currentDateTimeUtc();
    {
        std::lock_guard lock(_log_buffer_lock);
        record.port = record_port_;
        record.fw_pre = _fw_pre;
    }
    record.reason = reason;
    if (write_dfu_record(record, &error)) {
        _log(QStringLiteral("The box was left in DFU mode; recorded for a repair: %1").arg(describe_dfu_record(record)),
             LogTag::warn);
    } else {
        _log(QStringLiteral("Could not write the record of the box left in DFU mode: %1").arg(error), LogTag::warn);
    }
}

// ---- abort control --------------------------------------------------------------------------------------

UpdateSession::AbortKind UpdateSession::request_abort(std::optional<Step>* step_out) {
    if (_abort || _abort_graceful) return AbortKind::ignored;
    const std::optional<Step> step = active_step();
    if (step_out) *step_out = step;
    if (step && aborts_gracefully(*step)) {
        _abort_graceful = true;
        _log(QStringLiteral("Abort requested — finishing up current process to avoid stranding the device."), LogTag::warn);
        return AbortKind::graceful;
    }
    _abort = true;
    _log(QStringLiteral("Abort requested by user."), LogTag::warn);
    return AbortKind::immediate;
}

void UpdateSession::set_abort_state_for_testing(std::optional<Step> step, bool graceful, bool immediate) {
    _active_step = step_number(step);
    _abort_graceful = graceful;
    _abort = immediate;
}

void UpdateSession::clear_abort() {
    _abort = false;
    _abort_graceful = false;
    _active_step = 0;
}

void UpdateSession::_schedule_graceful_kill() {
    const auto delay = std::chrono::duration<double>(timings().graceful_abort_buffer_s);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    // Under the lock the run leaves by: the run armed here is the one running now, and only it.
    std::lock_guard lock(run_mutex_);
    if (active_run_) active_run_->arm_kill(deadline);
}

void UpdateSession::set_active_run(KillableRun* run) {
    std::lock_guard lock(run_mutex_);
    active_run_ = run;
}

std::optional<qint64> UpdateSession::programmer_pid() const {
    std::lock_guard lock(run_mutex_);
    if (!active_run_) return std::nullopt;
    return active_run_->pid();
}

// ---- session log ----------------------------------------------------------------------------------------

void UpdateSession::_log(const QString& msg, LogTag tag, const QString& code) {
    const QString ts = now_hms();
    if (const auto level = level_for_tag(tag)) {
        const int step = _active_step.load();
        const QString line =
            format_message_line(ts, *level, step > 0 ? std::optional<int>(step) : std::nullopt, code, msg);
        std::lock_guard lock(_log_buffer_lock);
        if (!log_closed_) {
            // Only ERROR lines decide why a session failed; codes on other lines are printed but not kept.
            if (!code.isEmpty() && *level == QLatin1String("ERROR")) _last_error_code = code;
            _log_buffer.append(line);
        }
    }
    show_log_entry({ScreenLogEntry::Kind::message, ts, tag, _active_step.load(), msg});
}

void UpdateSession::show_log_entry(ScreenLogEntry entry) {
    if (!shows_live_log()) return;
    with_view([&](SessionView& view) { view.append_log_entry(entry); });
}

void UpdateSession::_log_sep(const QString& title) {
    const QString entry = separator_entry(title);
    {
        std::lock_guard lock(_log_buffer_lock);
        if (!log_closed_) _log_buffer.append(entry);
    }
    show_log_entry({ScreenLogEntry::Kind::separator, {}, LogTag::section, _active_step.load(), title});
}

void UpdateSession::_log_block(const QString& text, LogTag tag) {
    {
        std::lock_guard lock(_log_buffer_lock);
        if (!log_closed_) _log_buffer.append(text);
    }
    show_log_entry({ScreenLogEntry::Kind::block, {}, tag, _active_step.load(), text});
}

void UpdateSession::_flush_log() {
    std::lock_guard flush_lock(flush_mutex_);
    QStringList taken;
    {
        std::lock_guard lock(_log_buffer_lock);
        taken.swap(_log_buffer);
    }
    if (taken.isEmpty() || write_log_file(taken)) return;
    // Nothing was written: the lines go back in front so that the next flush writes them.
    std::lock_guard lock(_log_buffer_lock);
    put_back_log_entries(_log_buffer, std::move(taken));
}

bool UpdateSession::log_closed() const {
    std::lock_guard lock(_log_buffer_lock);
    return log_closed_;
}

QStringList UpdateSession::buffered_entries() const {
    std::lock_guard lock(_log_buffer_lock);
    return _log_buffer;
}

// ---- screen services --------------------------------------------------------------------------------------

void UpdateSession::_set_step(int row, StepState state) {
    with_view([&](SessionView& view) { view.set_step(row, state); });
}

void UpdateSession::_set_step(Step step, StepState state) { _set_step(step_row(step), state); }

void UpdateSession::_reset_steps() {
    with_view([](SessionView& view) { view.reset_steps(); });
}

void UpdateSession::_set_status(const QString& message) {
    with_view([&](SessionView& view) { view.set_status(message); });
}

void UpdateSession::_set_customer_main(const QString& message, const QString& color) {
    with_view([&](SessionView& view) { view.set_customer_main(message, color); });
}

void UpdateSession::_set_customer_sub(const QString& message) {
    with_view([&](SessionView& view) { view.set_customer_sub(message); });
}

void UpdateSession::_set_progress(const QString& phase, int percent) {
    with_view([&](SessionView& view) { view.set_progress(phase, percent); });
}

// ---- the chain --------------------------------------------------------------------------------------------

void UpdateSession::begin_step(Step step) {
    _active_step = step_number(step);
    _log_sep(step_log_title(step));
    _set_step(step, StepState::active);
}

bool UpdateSession::open_session(const SessionSettings& s) {
    {
        // The programmer's version query needs nothing from the header: it runs beside its collectors.
        BackgroundRun<QString> cube_version([cli = s.cli] { return cube_cli_version(cli); });
        log_diagnostics_header(*this);
        log_session_metadata(*this, s.cli, s.bin_file, cube_version.take());
    }
    _check_abort();

    _log_sep(QStringLiteral("PRE-FLIGHT — FIRMWARE INTEGRITY CHECK"));
    if (!verify_firmware_hash(*this, s.bin_file)) {
        _log(QStringLiteral("Refusing to proceed. No device state has been changed."), LogTag::warn);
        return false;
    }
    _check_abort();
    return true;
}

void UpdateSession::_sequence(const SessionSettings& s) {
    run_chain([&] {
        if (!open_session(s)) return _finish(false);

        std::optional<QString> fw_version;
        const bool ok = run_steps(*this, {
            {Step::current_firmware_check, [&] { return step_pre_gv_check(*this, s.cli, s.bin_file, s.vcp, s.baud); }},
            {Step::enter_dfu_mode, [&] { return step_enter_dpl(*this, s.vcp, s.baud); }},
            {Step::wait_for_dfu_device, [&] { return step_wait_for_dfu(*this, s.cli, s.vcp); }},
            {Step::program, [&] { return step_program_firmware(*this, s.cli, s.bin_file, s.addr); }},
            {Step::reset, [&] { return step_reset_device(*this, s.cli, s.addr); }},
            {Step::wait_for_reboot, [&] { return step_wait_for_vcp_reboot(*this, s.vcp); }},
            {Step::firmware_version_check,
             [&] {
                 const auto [verified, version] = step_verify_gv(*this, s.vcp, s.baud);
                 fw_version = version;
                 return verified;
             }},
        });
        if (!ok) return _finish(false);
        log_done(fw_version);
        _finish(true, fw_version);
    });
}

void UpdateSession::run_chain(const std::function<void()>& chain) {
    try {
        chain();
    } catch (const Abort&) {
        _log(QStringLiteral("Aborted by user."), LogTag::warn);
        _finish(false);
    } catch (const std::exception& error) {
        _log(QStringLiteral("Unexpected error: %1").arg(QString::fromLocal8Bit(error.what())), LogTag::error);
        _log(QStringLiteral("Traceback: %1 raised in the update worker").arg(QString::fromLatin1(typeid(error).name())),
             LogTag::dim);
        _finish(false);
    } catch (...) {
        _log(QStringLiteral("Unexpected error: unknown error"), LogTag::error);
        _finish(false);
    }
}

void UpdateSession::_finish(bool ok, const std::optional<QString>& fw_version) {
    // After the window closed, the dump would only run tools for lines that are dropped anyway.
    if (!ok && DIAG_FAILURE_DUMP && !log_closed()) {
        try {
            log_failure_dump(*this);
        } catch (const std::exception& error) {
            _log(QStringLiteral("Failure dump aborted: %1").arg(QString::fromLocal8Bit(error.what())), LogTag::warn);
        } catch (...) {
            _log(QStringLiteral("Failure dump aborted: unknown error"), LogTag::warn);
        }
    }
    const bool aborted = _abort_graceful.load();
    std::optional<QString> last_code;
    {
        std::lock_guard lock(_log_buffer_lock);
        if (fw_version && !_fw_post) _fw_post = fw_version;
        last_code = _last_error_code;
    }
    const QString result = ok ? QStringLiteral("PASS") : aborted ? QStringLiteral("ABORTED") : QStringLiteral("FAIL");
    const QString reason = last_code ? *last_code : aborted ? QStringLiteral("user_abort") : QStringLiteral("-");
    SessionOutcome outcome{ok, fw_version, aborted, customer_fail_msg()};
    // When the window was closed first, its handler has already written this session's closing lines and
    // seen to the record.
    if (!log_closed()) update_dfu_record(reason);
    append_closing_lines(result, reason, /*check_running=*/true, /*window_closing=*/false, &outcome);
    _flush_log();
    _active_step = 0;
    _abort_countdown_remaining = -1;
    with_view([&](SessionView& view) { view.show_outcome(outcome); });
}

void UpdateSession::log_done(const std::optional<QString>& fw_version) {
    _log_sep(QStringLiteral("DONE"));
    if (fw_version) {
        _log(QStringLiteral("✔  Updated to FW Version: v%1").arg(*fw_version), LogTag::ok);
        const bool matches = *fw_version == EXPECTED_FW_VERSION;
        if (matches) {
            _log(QStringLiteral("✔  Version matches expected v%1.").arg(EXPECTED_FW_VERSION), LogTag::ok);
        } else {
            _log(QStringLiteral("⚠  v%1 ≠ expected v%2.").arg(*fw_version, EXPECTED_FW_VERSION), LogTag::warn);
            _log(QStringLiteral("   Check that the correct firmware file was used."), LogTag::warn);
        }
        if (!developer_mode()) {
            _set_customer_main(QStringLiteral("✔  Updated to v%1").arg(*fw_version), palette::SUCCESS);
            _set_customer_sub(matches ? QStringLiteral("Version confirmed. Verify operation in the Orvi app.")
                                      : QStringLiteral("⚠  Version v%1 does not match expected v%2. Contact %3.")
                                            .arg(*fw_version, EXPECTED_FW_VERSION, SUPPORT_EMAIL));
        }
    } else {
        _log(QStringLiteral("⚠  Update complete but version not confirmed."), LogTag::warn);
    }
}

}  // namespace orvi
