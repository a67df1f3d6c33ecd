// The customer window's half of the device auto-scan: the scan itself (passes, probing, advice, give-up)
// is the engine's DeviceScan; the window shows its device status and enables the start button only when
// the scan has chosen exactly one box.
#include "session/device_scan.h"
#include "session/session.h"
#include "ui/app.h"
#include "ui/customer_style.h"
#include "ui/customer_texts.h"
#include "ui/customer_window.h"

#include <QLabel>
#include <QPushButton>
#include <QThread>

namespace orvi {

namespace {

const QString SCANNING = QStringLiteral("⏳  Scanning for Orvi box...");  // the scan's English, shown translated

}  // namespace

void CustomerFace::set_clock(Clock clock) { scan_->set_clock(std::move(clock)); }

bool CustomerFace::probing() const { return scan_->probing(); }

bool CustomerFace::wait_for_probe(int timeout_ms) { return scan_->wait_for_probe(timeout_ms); }

bool CustomerFace::scan_pending() const { return scan_->pending(); }

void CustomerFace::set_device_status(const QString& main, const QString& sub, const QString& color) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, main, sub, color] { set_device_status(main, sub, color); },
                                  Qt::QueuedConnection);
        return;
    }
    device_status_lbl_->setText(main);
    customer::set_text_color(device_status_lbl_, QColor(color));
    device_sub_lbl_->setText(sub);
    Q_EMIT device_status_changed(main, sub, color);
}

void CustomerFace::stop_scan() {
    app()->controller().repair_look().drop_pending();  // whatever an older look still reports is dropped
    scan_->stop();
}

void CustomerFace::customer_scan_start() {
    stop_scan();
    repair_check_.reset();
    last_repair_check_.invalidate();  // the first pass looks for a box left in DFU mode at once
    scan_->start();
}

void CustomerFace::customer_scan_tick() { scan_->tick(); }

void CustomerFace::accept_port(const QString& dev, const QString& desc, bool via_probe) {
    scan_->accept(dev, desc, via_probe);
}

void CustomerFace::show_port_selector(const QList<PortPair>& stm_list) { scan_->refuse_several(stm_list); }

void CustomerFace::on_port_accepted(const QString& dev, const QString&) {
    vcp_ = dev;
    withdraw_repair_offer();
    run_btn_->setEnabled(true);
    set_customer_main(tr("Ready to update."), palette::TEXT);
    set_customer_sub(tr("Click START UPDATE when ready."));
}

void CustomerFace::on_several_boxes() {
    vcp_.clear();
    withdraw_repair_offer();
    run_btn_->setEnabled(false);
    set_customer_main(tr("Waiting for a single Orvi box..."), palette::TEXT);
    set_customer_sub(QString());
}

void CustomerFace::start_new() {
    if (app()->developer_mode() || app()->session()->running()) return;
    start_new_mode_ = false;
    run_btn_->setText(tr("▶  START UPDATE"));
    run_btn_->setAccessibleName(tr("Start update"));
    run_btn_->setEnabled(false);

    reset_steps();
    app()->controller().start_new();
    vcp_.clear();
    set_customer_main(QString(), palette::TEXT);
    set_customer_sub(QString());
    offer_support_file(false);

    set_device_status(customer::translated(SCANNING), customer::translated(QStringLiteral("Please wait.")));
    instr_frame_->show();  // its place in the layout is above the device panel
    customer_scan_start();
}

}  // namespace orvi
