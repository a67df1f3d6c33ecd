// The developer window's handlers and its half of the engine's view calls.
#include "device/ports.h"
#include "host/paths.h"
#include "step/step_table.h"
#include "ui/app.h"
#include "ui/developer_log_view.h"
#include "ui/developer_style.h"
#include "ui/developer_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvi {

// Collects the five fields in the order cube path, binary path, address, baud rate, port entry.
// The combo texts are taken as displayed, so the port is the full entry from the port list, not a
// bare device name.
SessionSettings DeveloperFace::settings() const {
    return {cube_var_->text(), bin_var_->text(), addr_var_->text(), baud_var_->currentText(),
            vcp_cb_->currentText()};
}

void DeveloperFace::window_shown() {
    // The CLI search runs before the port scan, so its found or not-found line is logged ahead of
    // the scan's lines.
    detect_cube();
    dev_refresh_ports();
}

void DeveloperFace::detect_cube() {
    const QString path = find_cube_cli();
    // An empty result means not found. The field then keeps whatever it already held, and only a
    // warning is logged.
    if (!path.isEmpty()) {
        cube_var_->setText(path);
        app()->session()->log(QStringLiteral("STM32CubeProgrammer found: %1").arg(path), LogTag::ok);
    } else {
        app()->session()->log(QStringLiteral("STM32CubeProgrammer CLI not found — use Browse."), LogTag::warn);
    }
}

void DeveloperFace::dev_refresh_ports() {
    QStringList entries;
    try {
        entries = all_ports_display();
    } catch (const PlatformError& error) {
        // A failed enumeration must not take the window down from inside a button handler; the list
        // keeps what it showed and the engineer can press Refresh again.
        app()->session()->log(QStringLiteral("Port scan failed: %1").arg(error.message()), LogTag::warn);
        return;
    }

    // The selection is remembered by its text, so a rescan that still lists the same entry keeps
    // it selected even if its position moved.
    const QString current = vcp_cb_->currentText();
    vcp_cb_->clear();
    vcp_cb_->addItems(entries);
    qsizetype index = entries.indexOf(current);
    // Fallback when nothing was selected or the old entry vanished: take the first entry whose
    // lowercased text contains "stm", else row 0. Example: entries {"COM1 …", "COM7 STMicro…"}
    // with nothing selected picks index 1.
    if (current.isEmpty() || index < 0) {
        index = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].toLower().contains(QLatin1String("stm"))) {
                index = i;
                break;
            }
        }
    }
    vcp_cb_->setCurrentIndex(static_cast<int>(index));
    // The box's entry is longer than the field; the open list shows every entry in full.
    vcp_cb_->view()->setMinimumWidth(vcp_cb_->view()->sizeHintForColumn(0) + 24);

    // A first entry equal to no_ports_entry() is reported as zero ports, so the placeholder line
    // is not counted as a port.
    const qsizetype count = entries.first() == no_ports_entry() ? 0 : entries.size();
    auto& session = *app()->session();
    session.log(QStringLiteral("Port scan: %1 port(s).").arg(count), LogTag::dim);
    for (const QString& entry : entries) session.log(QStringLiteral("  ") + entry, LogTag::dim);
}

QString DeveloperFace::choose_file(const QString& title, const QStringList& filters, const QString& current) {
    const QFileInfo info(current.trimmed());
    // The dialog opens in the directory of the current field value only when that value is
    // non-blank and its directory exists; otherwise an empty start leaves the choice to
    // QFileDialog.
    const QString start = !current.trimmed().isEmpty() && info.dir().exists() ? info.absolutePath() : QString();
    QFileDialog dialog(this, title, start);
    dialog.setObjectName(QStringLiteral("browse_dialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    // Cancel or close returns an empty string, which the browse handlers take as "keep the field
    // as it is".
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

void DeveloperFace::browse_cube() {
    const QString path =
        choose_file(QStringLiteral("Select STM32_Programmer_CLI.exe"),
                    {QStringLiteral("Executable (*.exe)"), QStringLiteral("All files (*.*)")}, cube_var_->text());
    if (!path.isEmpty()) cube_var_->setText(path);
}

void DeveloperFace::browse_bin() {
    const QString path =
        choose_file(QStringLiteral("Select Firmware Binary (.bin)"),
                    {QStringLiteral("Binary (*.bin)"), QStringLiteral("All files (*.*)")}, bin_var_->text());
    if (!path.isEmpty()) bin_var_->setText(path);
}

// ---- the engine's view calls (UI thread) -------------------------------------------------------------------

void DeveloperFace::session_started() {
    // While a session runs only Abort is enabled; show_outcome turns the start buttons back on.
    run_btn_->setEnabled(false);
    program_dfu_btn_->setEnabled(false);
    abort_btn_->setEnabled(true);
    set_status(QStringLiteral("Running..."));
}

void DeveloperFace::set_step(int row, StepState state) {
    if (row < 0 || row >= static_cast<int>(step_labels_.size())) return;
    const auto i = static_cast<size_t>(row);
    step_states_[i] = state;
    step_labels_[i]->setStyleSheet(dev::step_label_style(state));
    // The state shows only as a colour; a screen reader reads it from the name.
    const QString spoken = state == StepState::active  ? QStringLiteral("running")
                           : state == StepState::done  ? QStringLiteral("passed")
                           : state == StepState::error ? QStringLiteral("failed")
                                                       : QStringLiteral("not started");
    const Step step = *step_with_number(row + 1);  // the row is in range
    step_labels_[i]->setAccessibleName(
        QStringLiteral("Step %1: %2, %3").arg(step_number(step)).arg(step_developer_label(step), spoken));
    step_labels_[i]->setAccessibleDescription(step_state_name(state));
}

void DeveloperFace::reset_steps() {
    for (int row = 0; row < static_cast<int>(step_labels_.size()); ++row) set_step(row, StepState::idle);
}

void DeveloperFace::set_status(const QString& message) { status_lbl_->setText(message); }

void DeveloperFace::append_screen_log(const QList<ScreenLogSegment>& segments) {
    log_view_->append_segments(segments);
}

void DeveloperFace::clear_screen_log() { log_view_->clear_log(); }

void DeveloperFace::show_outcome(const SessionOutcome& outcome) {
    // The start buttons come back only if no log file is open for reading; otherwise
    // close_log_file re-enables them when the browser is hidden.
    run_btn_->setEnabled(!log_file_open());
    program_dfu_btn_->setEnabled(!log_file_open());
    // An immediate abort ends as a failure, so it shows the failure text as well.
    set_status(outcome.ok        ? QStringLiteral("✔  Complete")
               : outcome.aborted ? QStringLiteral("✘  Aborted")
                                 : QStringLiteral("✘  Failed / Aborted"));
}

}  // namespace orvi
