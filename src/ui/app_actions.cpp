// The window's handlers and wording that the customer and developer faces share: the abort button and its
// countdown, the session's end, the log folder and the terminal the window was started from.
#include "ui/app.h"

#include "host/palette.h"
#include "host/platform.h"
#include "log/log_file.h"
#include "session/signal_bridge.h"

#include <QMessageBox>
#include <QPushButton>

namespace orvi {

namespace {

}  // namespace

// The abort button's texts. tr(): the customer window's program installs the translators; the developer
// window's does not, so there they stay English.
QString App::idle_abort_text() { return tr("■  ABORT"); }

QString App::countdown_text(int remaining_s) { return tr("FINISHING — DO NOT POWER OFF  (%1s)").arg(remaining_s); }

void App::show_abort(UpdateSession::AbortKind kind) {
    face_->abort_button()->setEnabled(false);
    if (kind == UpdateSession::AbortKind::graceful) {
        set_abort_text(tr("FINISHING — DO NOT POWER OFF"));
        face_->set_status(tr("Finishing up current process..."));
        face_->set_customer_main(tr("Finishing up current process…"), palette::WARNING);
    } else {
        face_->set_status(tr("Aborting..."));
    }
}

void App::show_countdown(int remaining_s) {
    set_abort_text(countdown_text(remaining_s));
    face_->set_customer_sub(
        tr("Please wait — do not remove power. Up to %1s remaining.").arg(remaining_s));
}

void App::set_abort_text(const QString& text) {
    QPushButton* button = face_->abort_button();
    button->setText(text);
    // A screen reader reads the accessible name, not the text: while the button counts down and warns
    // not to pull the power, the warning is its name.
    button->setAccessibleName(text == idle_abort_text() ? tr("Abort update") : text);
}

void App::show_session_end(const SessionOutcome& outcome) {
    face_->abort_button()->setEnabled(false);
    set_abort_text(idle_abort_text());
    face_->show_outcome(outcome);
    Q_EMIT outcome_shown();
}

void App::open_log_folder() {
    const QString dir = log_dir();
    ensure_log_dir();
    QString error;
    if (!platform().open_folder(dir, &error)) {
        QMessageBox::critical(
            this, tr("Could not open log folder"),
            tr("%1\n\n%2\n\nYou can navigate there manually in File Explorer.").arg(dir, error));
    }
}

void App::interrupt_from_terminal() {
    if (face_->abort_button()->isEnabled()) {
        request_abort();
    } else if (!session()->running()) {
        close();
    }
}

void App::follow_terminal(SignalBridge& bridge) {
    connect(&bridge, &SignalBridge::interrupted, this, &App::interrupt_from_terminal);
    connect(&bridge, &SignalBridge::hung_up, this, &QWidget::close);
    connect(&bridge, &SignalBridge::windows_session_ending, this, &App::end_of_windows_session);
}

}  // namespace orvi
