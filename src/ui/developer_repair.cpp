// The developer window's "Program DFU device": the repair session run on the one STM32 device in DFU
// mode, with or without a record of a box left there. The engineer is asked first, and the question names
// the risk: the program cannot tell an Orvi box in its bootloader from any other STM32 in DFU mode.
#include "session/session.h"
#include "ui/app.h"
#include "ui/developer_window.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace orvi {

// The window waits for a running count as it closes (App).
DeveloperFace::~DeveloperFace() = default;

bool DeveloperFace::checking_dfu_devices() const { return app()->controller().repair_look().running(); }

bool DeveloperFace::wait_for_dfu_check(int timeout_ms) { return app()->controller().repair_look().wait(timeout_ms); }

void DeveloperFace::program_dfu_device() {
    if (checking_dfu_devices() || app()->session()->running()) return;
    program_dfu_btn_->setEnabled(false);
    set_status(QStringLiteral("Looking for STM32 devices in DFU mode..."));
    app()->controller().repair_look().start();
}

void DeveloperFace::program_dfu_device_checked(RepairFinding finding, const RepairCheck& check) {
    auto& session = *app()->session();
    program_dfu_btn_->setEnabled(!session.running());
    if (session.running()) return;
    set_status(QStringLiteral("Ready."));
    const QString title = QStringLiteral("Program DFU Device");
    QString why;
    switch (finding) {
    case RepairFinding::count_unknown:
        why = QStringLiteral("The number of STM32 devices in DFU mode cannot be established.");
        break;
    case RepairFinding::no_device: why = QStringLiteral("No STM32 device in DFU mode was found."); break;
    case RepairFinding::several_devices:
        why = QStringLiteral("%1 STM32 devices are in DFU mode. Disconnect all but the Orvi box, then try again.")
                  .arg(check.dfu_devices.value_or(0));
        break;
    case RepairFinding::unrecorded_device:
    case RepairFinding::recorded_device:
        break;
    }
    if (!why.isEmpty()) {
        session.log(QStringLiteral("Program DFU device: %1").arg(why), LogTag::warn);
        QMessageBox::warning(this, title, why);
        return;
    }

    QMessageBox ask(QMessageBox::Warning, title,
                    QStringLiteral("Program the STM32 device in DFU mode with\n%1?").arg(bin_var_->text().trimmed()),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    ask.setObjectName(QStringLiteral("program_dfu_confirmation"));
    ask.setInformativeText(
        QStringLiteral("Every STM32 device in DFU mode looks the same to this program: whatever STM32 device is "
                       "connected in DFU mode will be erased and programmed, whether or not it is an Orvi box.\n\n%1")
            .arg(check.record ? QStringLiteral("Record of a box left in DFU mode: %1.").arg(describe_dfu_record(*check.record))
                              : QStringLiteral("There is no record of an Orvi box left in DFU mode.")));
    ask.setDefaultButton(QMessageBox::Cancel);
    ask.button(QMessageBox::Yes)->setText(QStringLiteral("Program"));
    if (ask.exec() != QMessageBox::Yes) {
        session.log(QStringLiteral("Program DFU device: cancelled."), LogTag::dim);
        return;
    }
    app()->start_repair(check.record);
}

}  // namespace orvi
