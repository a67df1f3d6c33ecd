// The developer window (minimal: start and abort buttons and a status line).
#include "host/config.h"
#include "host/paths.h"
#include "ui/app.h"
#include "ui/faces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvi {

namespace {

class DeveloperFace final : public Face {
public:
    explicit DeveloperFace(App* app) : Face(app) {
        auto* layout = new QVBoxLayout(this);
        status_ = new QLabel(QStringLiteral("Ready."), this);
        run_btn_ = new QPushButton(QStringLiteral("▶  START UPDATE"), this);
        abort_btn_ = new QPushButton(QStringLiteral("■  ABORT"), this);
        abort_btn_->setEnabled(false);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(run_btn_);
        buttons->addWidget(abort_btn_);
        buttons->addWidget(status_);
        layout->addStretch();
        layout->addLayout(buttons);
        QObject::connect(run_btn_, &QPushButton::clicked, app, &App::_start);
        QObject::connect(abort_btn_, &QPushButton::clicked, app, &App::_request_abort);
        app->resize(900, 820);
    }

    SessionSettings settings() const override { return {find_cube_cli(), find_bundled_fw(), FLASH_ADDR, BAUD, {}}; }
    QPushButton* run_button() const override { return run_btn_; }
    QPushButton* abort_button() const override { return abort_btn_; }
    void session_started() override {
        run_btn_->setEnabled(false);
        abort_btn_->setEnabled(true);
        set_status(QStringLiteral("Running..."));
    }
    void set_step(int, StepState) override {}
    void reset_steps() override {}
    void set_status(const QString& message) override { status_->setText(message); }
    void show_outcome(const SessionOutcome& outcome) override {
        run_btn_->setEnabled(true);
        set_status(outcome.ok ? QStringLiteral("✔  Complete")
                   : outcome.aborted ? QStringLiteral("✘  Aborted")
                                     : QStringLiteral("✘  Failed / Aborted"));
    }

private:
    QLabel* status_;
    QPushButton* run_btn_;
    QPushButton* abort_btn_;
};

}  // namespace

Face* make_developer_face(App* app) { return new DeveloperFace(app); }

}  // namespace orvi
