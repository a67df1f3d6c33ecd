// The customer window's support file: after a failed or aborted update, "Save support file" beside "Open
// Log Folder" writes the one file to send to support (on a worker thread: the window stays responsive),
// then opens its folder with the file selected. The failure texts keep their words; the line under them
// names the saved file.
#include "control/support_file.h"
#include "host/palette.h"
#include "host/platform.h"
#include "ui/customer_style.h"
#include "ui/customer_window.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace orvi {

QPushButton* CustomerFace::build_support_button(QWidget* row) {
    support_btn_ = new QPushButton(tr("Save support file"), row);
    support_btn_->setObjectName(QStringLiteral("support_btn"));
    support_btn_->setAccessibleName(tr("Save support file"));
    customer::style_small_button(support_btn_);
    support_btn_->hide();
    connect(support_btn_, &QPushButton::clicked, this, &CustomerFace::save_support_file);
    support_job_ = new SupportFileJob(this);
    connect(support_job_, &SupportFileJob::finished, this, &CustomerFace::support_file_saved);
    return support_btn_;
}

QLabel* CustomerFace::build_support_line() {
    support_lbl_ = new QLabel(this);
    support_lbl_->setObjectName(QStringLiteral("support_lbl"));
    support_lbl_->setTextFormat(Qt::PlainText);
    support_lbl_->setFont(customer::font_small());
    support_lbl_->setWordWrap(true);
    support_lbl_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    support_lbl_->setMaximumWidth(580);
    support_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the path can be copied
    support_lbl_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    customer::set_text_color(support_lbl_, QColor(palette::TEXT_DIM));
    support_lbl_->hide();
    return support_lbl_;
}

void CustomerFace::offer_support_file(bool offer) {
    support_btn_->setVisible(offer);
    if (!saving_support_file()) {
        support_btn_->setEnabled(true);
        support_btn_->setText(tr("Save support file"));
    }
    if (!offer) {
        support_lbl_->clear();
        support_lbl_->hide();
    }
}

void CustomerFace::save_support_file() {
    if (!support_job_->start({SUPPORT_FACE_CUSTOMER, QString(), QString()})) return;
    support_btn_->setEnabled(false);
    support_btn_->setText(tr("Saving support file…"));
    support_btn_->setAccessibleName(tr("Saving support file"));
}

void CustomerFace::support_file_saved(const SupportFileResult& result) {
    support_btn_->setEnabled(true);
    support_btn_->setText(tr("Save support file"));
    support_btn_->setAccessibleName(tr("Save support file"));
    if (support_btn_->isHidden()) return;  // a new update began meanwhile: its screen has no such line
    if (result.ok) {
        support_lbl_->setText(tr("Support file saved: %1").arg(result.path));
        customer::set_text_color(support_lbl_, QColor(palette::TEXT_DIM));
        QString error;
        // Not being able to open the folder changes nothing: the line names the file.
        platform().show_file_in_folder(result.path, &error);
    } else {
        support_lbl_->setText(tr("The support file could not be saved to %1:\n%2").arg(result.path, result.reason));
        customer::set_text_color(support_lbl_, QColor(palette::ERR));
    }
    support_lbl_->show();
}

QString CustomerFace::support_text() const { return !support_lbl_->isHidden() ? support_lbl_->text() : QString(); }

bool CustomerFace::saving_support_file() const { return support_job_->running(); }

bool CustomerFace::wait_for_support_file(int timeout_ms) { return support_job_->wait(timeout_ms); }

}  // namespace orvi
