// The developer window's "Program DFU device": the repair session run on the one STM32 device in DFU
// mode, with or without a record of a box left there. The engineer is asked first, and the question names
// the risk: the program cannot tell an Orvi box in its bootloader from any other STM32 in DFU mode.
#include "session/session.h"
#include "ui/app.h"
#include "ui/customer_scan_link.h"
#include "ui/developer_window.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace orvi {

DeveloperFace::~DeveloperFace() {
    {
        std::lock_guard lock(link_->mutex);
        link_->receiver = nullptr;
    }
    link_->stop = true;
    wait_for_dfu_check(static_cast<int>(customer::repair_check_budget_s() * 1000));
}

bool DeveloperFace::checking_dfu_devices() const { return dfu_check_thread_ && dfu_check_thread_->isRunning(); }

bool DeveloperFace::wait_for_dfu_check(int timeout_ms) {
    if (!dfu_check_thread_) return true;
    return dfu_check_thread_->wait(timeout_ms);
}

void DeveloperFace::_program_dfu_device() {
    if (checking_dfu_devices() || app()->session()->running()) return;
    program_dfu_btn_->setEnabled(false);
    set_status(QStringLiteral("Looking for STM32 devices in DFU mode..."));
    auto link = link_;
    DeveloperFace* face = this;
    QThread* thread = QThread::create([link, face] {
        const RepairCheck check = check_for_repair();
        link->post([face, check] { face->program_dfu_device_checked(check); });
    });
    thread->setObjectName(QStringLiteral("dfu-count"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    dfu_check_thread_ = thread;
    thread->start();
}

void DeveloperFace::program_dfu_device_checked(const RepairCheck& check) {
    auto& session = *app()->session();
    program_dfu_btn_->setEnabled(!session.running());
    if (session.running()) return;
    set_status(QStringLiteral("Ready."));
    if (!check.record_problem.isEmpty()) {
        session._log(QStringLiteral("Record of a box left in DFU mode ignored: %1").arg(check.record_problem),
                     LogTag::warn);
    }
    const QString title = QStringLiteral("Program DFU Device");
    if (!check.dfu_devices || *check.dfu_devices != 1) {
        const QString why = !check.dfu_devices ? QStringLiteral("The number of STM32 devices in DFU mode cannot be established.")
                            : *check.dfu_devices == 0
                                ? QStringLiteral("No STM32 device in DFU mode was found.")
                                : QStringLiteral("%1 STM32 devices are in DFU mode. Disconnect all but the Orvi box, "
                                                 "then try again.")
                                      .arg(*check.dfu_devices);
        session._log(QStringLiteral("Program DFU device: %1").arg(why), LogTag::warn);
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
        session._log(QStringLiteral("Program DFU device: cancelled."), LogTag::dim);
        return;
    }
    app()->_start_repair(check.record);
}

}  // namespace orvi
