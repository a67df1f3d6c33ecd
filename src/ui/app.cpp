#include "ui/app.h"

#include "host/palette.h"
#include "ui/faces.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvi {

App::App(const QString& ui_mode, QWidget* parent) : QWidget(parent), controller_(ui_mode, [this] { close(); }) {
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

    SessionController* c = &controller_;
    connect(c, &SessionController::starting, face_, [this] {
        if (developer_mode()) face_->clear_screen_log();
        face_->reset_steps();
        face_->session_started();
    });
    connect(c, &SessionController::step_changed, face_, &Face::set_step);
    connect(c, &SessionController::steps_reset, face_, &Face::reset_steps);
    connect(c, &SessionController::status_changed, face_, &Face::set_status);
    connect(c, &SessionController::status_kind_reported, face_, &Face::show_status_kind);
    connect(c, &SessionController::screen_log_appended, face_, &Face::append_screen_log);
    connect(c, &SessionController::session_ended, this, &App::show_session_end);
    connect(c, &SessionController::abort_started, this, &App::show_abort);
    connect(c, &SessionController::countdown_ticked, this, &App::show_countdown);
    session()->attach_view(this);
}

App::~App() {
    // From here on the worker's view calls go nowhere; it may still be running, holding the engine.
    session()->detach_view();
    // A look for a DFU device still running was ended when the window closed; the controller's end
    // waits only for its killed tool to be reaped.
    controller_.repair_look().close();
}

void App::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        face_->window_shown();
        windows_session_end().watch(quintptr(winId()));
    }
}

void App::start() { start_session(face_->settings()); }

void App::start_repair(const std::optional<DfuRecord>& record) {
    SessionSettings settings = face_->settings();
    settings.repair = SessionSettings::Repair{record};
    start_session(settings);
}

void App::start_session(const SessionSettings& settings) {
    if (const QString refusal = face_->start_refusal(); !refusal.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Cannot Start"), refusal);
        return;
    }
    const QStringList errors = controller_.start(settings);
    if (!errors.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Cannot Start"), errors.join(QStringLiteral("\n\n")));
    }
}

void App::closeEvent(QCloseEvent* event) {
    on_close();
    event->accept();
}

void App::on_close() {
    if (closed_) return;
    closed_ = true;
    // A look for a DFU device is ended at once, its tool with it: the close goes on without waiting for it.
    controller_.repair_look().close();
    face_->window_closing();
    controller_.close();
}

}  // namespace orvi
