// The customer window's repair offer. While the scan finds no box on a COM port it also looks, on a
// background thread and at most once per scan interval, for STM32 devices in DFU mode and for the record
// that a failed update leaves. Repair is offered only for exactly one DFU device with a fresh record:
// without a record any STM32 in its bootloader looks the same, and with two the wrong one could be
// programmed. A box that shows up on its COM port wins (the scan accepts it as usual).
#include "host/config.h"
#include "host/timings.h"
#include "session/device_scan.h"
#include "ui/app.h"
#include "ui/customer_window.h"

#include <QLineEdit>
#include <QPushButton>

namespace orvi {

bool CustomerFace::checking_for_repair() const { return app()->controller().repair_look().running(); }

bool CustomerFace::wait_for_repair_check(int timeout_ms) { return app()->controller().repair_look().wait(timeout_ms); }

void CustomerFace::check_for_repair_soon() {
    if (checking_for_repair()) return;
    if (last_repair_check_.isValid() && last_repair_check_.elapsed() < timings().scan_interval_ms) return;
    last_repair_check_.start();
    app()->controller().repair_look().start();
}

void CustomerFace::apply_repair_check(RepairFinding finding, const RepairCheck& check) {
    // A device in DFU mode that went away (power-cycled, unplugged) may come back as a box on its COM
    // port: the one-minute advice starts over instead of giving up at once.
    if (repair_check_ && repair_check_->verdict != RepairVerdict::no_dfu_device &&
        check.verdict == RepairVerdict::no_dfu_device) {
        scan_->restart_timeline();
    }
    repair_check_ = check;
    repair_finding_ = finding;
    // A box accepted on its COM port, a probe under way or a session: the scan's own texts stand.
    if (!vcp_.isEmpty() || start_new_mode_ || probing() || app()->session()->running()) return;
    if (!show_repair_state()) withdraw_repair_offer();
}

bool CustomerFace::show_repair_state() {
    if (!repair_check_) return false;
    switch (repair_finding_) {
    case RepairFinding::recorded_device:
        repair_record_ = repair_check_->record;
        set_device_status(tr("⚠  Orvi box found in update mode"),
                           tr("The last update did not finish. Click REPAIR to install the firmware again."));
        run_btn_->setText(tr("▶  REPAIR"));
        run_btn_->setAccessibleName(tr("Repair"));
        if (!run_btn_->isEnabled()) {
            run_btn_->setEnabled(true);
            // START NEW UPDATE, disabled while the scan ran, passed the focus on to the log-folder line:
            // give it back to the action that is possible now, and show the line from its start again.
            if (!focusWidget() || focusWidget() == log_folder_line_) run_btn_->setFocus(Qt::OtherFocusReason);
            log_folder_line_->deselect();
            log_folder_line_->setCursorPosition(0);
        }
        return true;
    case RepairFinding::unrecorded_device:
        withdraw_repair_offer();
        set_device_status(tr("⚠  Device in update mode found"),
                           tr("A device in update mode was found, but it is not known to be an Orvi box.\n"
                              "Please contact support: %1")
                               .arg(SUPPORT_EMAIL));
        return true;
    case RepairFinding::several_devices:
        withdraw_repair_offer();
        set_device_status(tr("⚠  More than one device in update mode"),
                           tr("Please disconnect every device in update mode except the Orvi box, then "
                              "wait a few seconds."));
        return true;
    case RepairFinding::no_device:
    case RepairFinding::count_unknown:
        break;
    }
    return false;
}

void CustomerFace::withdraw_repair_offer() {
    if (start_new_mode_) return;
    repair_record_.reset();
    run_btn_->setText(tr("▶  START UPDATE"));
    run_btn_->setAccessibleName(tr("Start update"));
    run_btn_->setEnabled(!vcp_.isEmpty());
}

}  // namespace orvi
