#include "ui/app.h"

#include "device/ports.h"
#include "host/config.h"
#include "host/platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/signal_bridge.h"
#include "ui/faces.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvi {

App::App(const QString& ui_mode, QWidget* parent)
    : QWidget(parent), session_(std::make_shared<UpdateSession>(ui_mode)) {
    setWindowTitle(QStringLiteral("Orvi Firmware Updater"));
    setObjectName(QStringLiteral("App"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(palette::BG));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    face_ = developer_mode() ? make_developer_face(this) : make_customer_face(this);
    face_->setParent(this);
    layout->addWidget(face_);

    countdown_timer_.setSingleShot(true);
    connect(&countdown_timer_, &QTimer::timeout, this, &App::_tick_abort_countdown);
    session_->attach_view(this);
}

App::~App() {
    // From here on the worker's view calls go nowhere; it may still be running, holding the engine.
    session_->detach_view();
}

void App::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        face_->window_shown();
        windows_session_end_.watch(quintptr(winId()));
    }
}

void App::_start() { start_session(std::nullopt); }

void App::_start_repair(const std::optional<DfuRecord>& record) {
    start_session(SessionSettings::Repair{record});
}

void App::start_session(const std::optional<SessionSettings::Repair>& repair) {
    const SessionSettings raw = face_->settings();
    SessionSettings s{raw.cli.trimmed(), raw.bin_file.trimmed(), raw.addr.trimmed(), raw.baud.trimmed(),
                      raw.vcp.trimmed(), repair};
    // A repair's port is the record's: the box has no COM port now, and the one chosen on screen is not it.
    if (repair) s.vcp = repair->record ? repair->record->port : QString();
    const QStringList errors = UpdateSession::_validate(s);
    if (!errors.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Cannot Start"), errors.join(QStringLiteral("\n\n")));
        return;
    }
    // The developer's port list shows display texts; the session needs the device name only.
    if (s.vcp.contains(QChar(0x2014))) s.vcp = port_device(s.vcp);
    if (developer_mode()) face_->clear_screen_log();
    face_->reset_steps();
    countdown_timer_.stop();
    session_->begin_session();
    face_->session_started();
    session_->launch_worker(s);
}

void App::_request_abort() {
    std::optional<Step> step;
    const auto kind = session_->request_abort(&step);
    if (kind == UpdateSession::AbortKind::ignored) return;
    face_->abort_button()->setEnabled(false);
    if (kind == UpdateSession::AbortKind::graceful && step) {
        set_abort_text(QStringLiteral("FINISHING — DO NOT POWER OFF"));
        face_->set_status(QStringLiteral("Finishing up current process..."));
        face_->set_customer_main(QStringLiteral("Finishing up current process…"), palette::WARNING);
        session_->_abort_countdown_remaining = graceful_abort_countdown_s(*step);
        _tick_abort_countdown();
        if (step_info(*step).abort.kills_programmer) session_->_schedule_graceful_kill();
    } else {
        face_->set_status(QStringLiteral("Aborting..."));
    }
}

void App::_tick_abort_countdown() {
    int rem = session_->_abort_countdown_remaining.load();
    if (rem < 0) return;
    set_abort_text(QStringLiteral("FINISHING — DO NOT POWER OFF  (%1s)").arg(rem));
    face_->set_customer_sub(QStringLiteral("Please wait — do not remove power. Up to %1s remaining.").arg(rem));
    // The session's end may have stopped the countdown meanwhile; never bring it back.
    if (!session_->_abort_countdown_remaining.compare_exchange_strong(rem, rem - 1 < 0 ? -1 : rem - 1)) return;
    if (rem - 1 >= 0) countdown_timer_.start(timings().abort_tick_ms);
}

void App::set_abort_text(const QString& text) {
    QPushButton* button = face_->abort_button();
    button->setText(text);
    // A screen reader reads the accessible name, not the text: while the button counts down and warns
    // not to pull the power, the warning is its name.
    button->setAccessibleName(text == QStringLiteral("■  ABORT") ? QStringLiteral("Abort update") : text);
}

void App::_open_log_folder() {
    const QString dir = log_dir();
    ensure_log_dir();
    QString error;
    if (!platform().open_folder(dir, &error)) {
        QMessageBox::critical(
            this, QStringLiteral("Could not open log folder"),
            QStringLiteral("%1\n\n%2\n\nYou can navigate there manually in File Explorer.").arg(dir, error));
    }
}

void App::interrupt_from_terminal() {
    if (face_->abort_button()->isEnabled()) {
        _request_abort();
    } else if (!session_->running()) {
        close();
    }
}

void App::follow_terminal(SignalBridge& bridge) {
    connect(&bridge, &SignalBridge::interrupted, this, &App::interrupt_from_terminal);
    connect(&bridge, &SignalBridge::hung_up, this, &QWidget::close);
    connect(&bridge, &SignalBridge::windows_session_ending, this, &App::end_of_windows_session);
}

void App::end_of_windows_session() { windows_session_end_.end_of_windows_session(); }

void App::closeEvent(QCloseEvent* event) {
    _on_close();
    event->accept();
}

void App::_on_close() {
    if (closed_) return;
    closed_ = true;
    countdown_timer_.stop();
    face_->window_closing();
    session_->_on_close();
    windows_session_end_.session_ended();
}

// ---- SessionView: posted to the UI thread ----------------------------------------------------------------

void App::set_step(int row, StepState state) {
    post([this, row, state] {
        face_->set_step(row, state);
        windows_session_end_.step_changed(row + 1, state);
    });
}

void App::reset_steps() {
    post([this] { face_->reset_steps(); });
}

void App::set_status(const QString& message) {
    post([this, message] { face_->set_status(message); });
}

void App::set_customer_main(const QString& message, const QString& color) {
    post([this, message, color] { face_->set_customer_main(message, color); });
}

void App::set_customer_sub(const QString& message) {
    post([this, message] { face_->set_customer_sub(message); });
}

void App::append_screen_log(const QList<ScreenLogSegment>& segments) {
    post([this, segments] { face_->append_screen_log(segments); });
}

void App::show_outcome(const SessionOutcome& outcome) {
    post([this, outcome] {
        countdown_timer_.stop();
        face_->abort_button()->setEnabled(false);
        set_abort_text(QStringLiteral("■  ABORT"));
        windows_session_end_.session_ended();
        face_->show_outcome(outcome);
        Q_EMIT outcome_shown();
    });
}

}  // namespace orvi
