// The developer window's "Save support file…": the same support file as the customer window's, written
// where the engineer chooses, at any time.
#include "control/support_file.h"
#include "host/platform.h"
#include "ui/app.h"
#include "ui/developer_window.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSysInfo>

namespace orvi {

// Dereferences file_menu_, so build_menu_bar must already have run; build_developer calls the two
// in that order. The one SupportFileJob made here serves every later save.
void DeveloperFace::add_support_file_entry() {
    QAction* save = file_menu_->addAction(QStringLiteral("Save support file…"));
    save->setObjectName(QStringLiteral("save_support_file_action"));
    connect(save, &QAction::triggered, this, [this] { save_support_file(); });
    support_job_ = new SupportFileJob(this);
    connect(support_job_, &SupportFileJob::finished, this, &DeveloperFace::support_file_saved);
}

void DeveloperFace::save_support_file() {
    // A press while a save is still running is ignored, not queued.
    if (saving_support_file()) return;
    const QStringList folders = support_file_folders();
    // Falls back to the home folder when there are no support folders; the suggested path joins
    // the chosen folder with a name built from the host name and the current time.
    const QString folder = folders.isEmpty() ? QDir::homePath() : folders.first();
    const QString suggested =
        QDir(folder).filePath(support_file_name(QSysInfo::machineHostName(), QDateTime::currentDateTime()));
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save support file"), suggested,
                                                        QStringLiteral("Text files (*.txt);;All files (*)"));
    // An empty path means the dialog was cancelled, so nothing starts.
    if (!chosen.isEmpty()) save_support_file_to(chosen);
}

void DeveloperFace::save_support_file_to(const QString& destination) {
    // The request carries the developer face tag, the destination and the trimmed programmer path;
    // if the job refuses to start, the status line is left as it was.
    if (!support_job_->start({SUPPORT_FACE_DEVELOPER, destination, cube_var()->text().trimmed()})) return;
    set_status(QStringLiteral("Saving support file…"));
}

bool DeveloperFace::saving_support_file() const { return support_job_->running(); }

void DeveloperFace::support_file_saved(const SupportFileResult& result) {
    if (!result.ok) {
        set_status(QStringLiteral("Support file not saved."));
        QMessageBox::warning(this, QStringLiteral("Could not save the support file"), result.error);
        return;
    }
    last_support_file_ = result.path;
    set_status(QStringLiteral("Support file saved: %1").arg(result.path));
    QString error;
    // The error text is not used: failing to reveal the file does not undo the "saved" status.
    platform().show_file_in_folder(result.path, &error);
}

}  // namespace orvi
