#include "control/session_controller.h"

#include "device/ports.h"
#include "host/config.h"
#include "host/paths.h"
#include "host/thread_handoff.h"
#include "host/timings.h"

namespace orvi {

SessionController::SessionController(const QString& ui_mode, std::function<void()> close_path, QObject* parent)
    : QObject(parent),
      ui_mode_(ui_mode),
      live_log_(ui_mode == QLatin1String(UI_MODE_DEVELOPER) || ui_mode == QLatin1String(UI_MODE_CLI)),
      session_(std::make_shared<UpdateSession>(ui_mode)),
      windows_session_end_(std::move(close_path)),
      repair_look_(session_) {
    countdown_timer_.setSingleShot(true);
    connect(&countdown_timer_, &QTimer::timeout, this, &SessionController::tick_countdown);
    session_->attach_view(this);
}

SessionController::~SessionController() {
    // From here on the worker's view calls go nowhere; it may still be running, holding the engine.
    session_->detach_view();
}

template <typename Fn>
void SessionController::post(Fn&& fn) {
    QMetaObject::invokeMethod(this, handed_over(std::forward<Fn>(fn)), Qt::QueuedConnection);
}

// ---- settings ------------------------------------------------------------------------------------------------

SessionSettings SessionController::with_defaults(SessionSettings given) {
    if (given.cli.isEmpty()) given.cli = find_cube_cli();
    if (given.bin_file.isEmpty()) given.bin_file = find_bundled_fw();
    if (given.addr.isEmpty()) given.addr = FLASH_ADDR;
    if (given.baud.isEmpty()) given.baud = BAUD;
    return given;
}

SessionSettings SessionController::prepared(SessionSettings settings) {
    settings.cli = settings.cli.trimmed();
    settings.bin_file = settings.bin_file.trimmed();
    settings.addr = settings.addr.trimmed();
    settings.baud = settings.baud.trimmed();
    settings.vcp = settings.vcp.trimmed();
    if (settings.repair) settings.vcp = settings.repair->record ? settings.repair->record->port : QString();
    return settings;
}

QStringList SessionController::problems(const SessionSettings& settings) {
    return UpdateSession::validate(prepared(settings));
}

// ---- sessions ------------------------------------------------------------------------------------------------

QStringList SessionController::start(const SessionSettings& settings) {
    const QStringList found = problems(settings);
    if (found.isEmpty()) launch(settings);
    return found;
}

void SessionController::launch(const SessionSettings& settings) {
    SessionSettings ready = prepared(settings);
    // A port list may show display texts ("COM7 — STMicroelectronics …"); the session needs the device name.
    ready.vcp = port_device(ready.vcp);
    // A look for a box in DFU mode that ends now would speak into the session's log: dropped.
    repair_look_.drop_pending();
    stop_countdown();
    // A batch's box is named in its session's start line: port, USB location, serial ("-" when unknown).
    QString box;
    if (ready.dfu_gate) {
        const auto shown = [](const QString& text) { return text.isEmpty() ? QStringLiteral("-") : text; };
        box = QStringLiteral("%1,%2,%3").arg(ready.vcp, shown(ready.usb_location), shown(ready.usb_serial));
    }
    session_->begin_session(box);
    Q_EMIT starting(ready);
    session_->launch_worker(ready);
}

void SessionController::start_new() { session_->clear_abort(); }

std::optional<SessionOutcome> SessionController::close() {
    stop_countdown();
    std::optional<SessionOutcome> closed = session_->on_close();
    windows_session_end_.session_ended();
    return closed;
}

// ---- abort ---------------------------------------------------------------------------------------------------

void SessionController::request_abort() {
    if (session_->abort_requested() || session_->graceful_abort_requested()) {
        Q_EMIT abort_pending(session_->graceful_abort_requested(), session_->active_step());
        return;
    }
    std::optional<Step> step;
    const auto kind = session_->request_abort(&step);
    if (kind == UpdateSession::AbortKind::ignored) return;
    if (kind == UpdateSession::AbortKind::graceful && step) {
        const int countdown = graceful_abort_countdown_s(*step);
        Q_EMIT abort_started(kind, step, countdown);
        count_down(countdown);
        if (step_info(*step).abort.kills_programmer) session_->schedule_graceful_kill();
    } else {
        Q_EMIT abort_started(UpdateSession::AbortKind::immediate, step, 0);
    }
}

void SessionController::count_down(int seconds) {
    countdown_timer_.stop();
    countdown_remaining_ = seconds;
    tick_countdown();
}

void SessionController::tick_countdown() {
    int remaining = countdown_remaining_.load();
    if (remaining < 0) return;
    Q_EMIT countdown_ticked(remaining);
    // The session's end may have stopped the countdown meanwhile; never bring it back.
    if (!countdown_remaining_.compare_exchange_strong(remaining, remaining > 0 ? remaining - 1 : -1)) return;
    if (remaining > 0) countdown_timer_.start(timings().abort_tick_ms);
}

void SessionController::stop_countdown() {
    countdown_remaining_ = -1;
    countdown_timer_.stop();
}

// ---- SessionView: handed over to the UI thread ------------------------------------------------------------

void SessionController::set_step(int row, StepState state) {
    post([this, row, state] {
        // The block reason first: whoever reads the step may rely on it being held.
        windows_session_end_.step_changed(row + 1, state);
        Q_EMIT step_changed(row, state);
    });
}

void SessionController::reset_steps() {
    post([this] { Q_EMIT steps_reset(); });
}

void SessionController::set_status(const QString& message) {
    post([this, message] { Q_EMIT status_changed(message); });
}

void SessionController::show_status_kind(StatusKind kind) {
    post([this, kind] { Q_EMIT status_kind_reported(kind); });
}

void SessionController::append_screen_log(const QList<ScreenLogSegment>& segments) {
    post([this, segments] { Q_EMIT screen_log_appended(segments); });
}

void SessionController::append_log_entry(const ScreenLogEntry& entry) {
    post([this, entry] {
        // The console words the entry; a window draws its coloured segments.
        Q_EMIT log_entry_appended(entry);
        Q_EMIT screen_log_appended(screen_segments(entry));
    });
}

void SessionController::set_progress(const QString& phase, int percent) {
    post([this, phase, percent] { Q_EMIT progress_changed(phase, percent); });
}

void SessionController::show_outcome(const SessionOutcome& outcome) {
    // The worker's last word: a countdown tick from now on shows nothing, even before this reaches the
    // UI thread.
    countdown_remaining_ = -1;
    post([this, outcome] {
        stop_countdown();
        windows_session_end_.session_ended();
        Q_EMIT session_ended(outcome);
    });
}

}  // namespace orvi
