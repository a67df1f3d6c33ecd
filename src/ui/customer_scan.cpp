// The customer window's device auto-scan. From the moment the window opens it looks for exactly one box
// and enables the start button only when it has one. A port with the chip maker's driver is recognised by
// its description; a box with a generic description (driver missing) is recognised by probing it with GV
// on a background thread. More than one box is refused: an operator cannot tell which COM number belongs
// to which box, and flashing the wrong unit is worse than waiting. While nothing is found the advice
// escalates over one minute and then the scan gives up.
#include "device/protocol.h"
#include "host/config.h"
#include "log/log_file.h"
#include "session/session.h"
#include "ui/app.h"
#include "ui/customer_scan_link.h"
#include "ui/customer_style.h"
#include "ui/customer_window.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <optional>

namespace orvi {

namespace {

const QString SCANNING = QStringLiteral("⏳  Scanning for Orvi box...");

// The port lists of one pass. An enumeration the operating system refuses counts as no ports, so the scan
// carries on (and gives its advice) instead of taking the window down.
QList<PortPair> list_or_empty(QList<PortPair> (*lister)(), const std::shared_ptr<UpdateSession>& session,
                              bool* reported) {
    try {
        return lister();
    } catch (const std::exception& error) {
        if (!*reported) {
            session->_log(QStringLiteral("Port enumeration failed: %1").arg(QString::fromLocal8Bit(error.what())),
                          LogTag::warn);
            *reported = true;
        }
        return {};
    }
}

}  // namespace

void CustomerFace::set_clock(Clock clock) { clock_ = std::move(clock); }

bool CustomerFace::probing() const { return probe_thread_ && probe_thread_->isRunning(); }

bool CustomerFace::wait_for_probe(int timeout_ms) {
    if (!probe_thread_) return true;
    return probe_thread_->wait(timeout_ms);
}

void CustomerFace::stop_scan() {
    ++scan_generation_;  // whatever an older pass or probe still posts is dropped
    scan_job_.stop();
}

void CustomerFace::schedule_next_pass() { scan_job_.start(timings().scan_interval_ms); }

void CustomerFace::_set_device_status(const QString& main, const QString& sub, const QString& color) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, main, sub, color] { _set_device_status(main, sub, color); },
                                  Qt::QueuedConnection);
        return;
    }
    _device_status_lbl->setText(main);
    customer::set_text_color(_device_status_lbl, QColor(color));
    _device_sub_lbl->setText(sub);
    Q_EMIT device_status_changed(main, sub, color);
}

void CustomerFace::_customer_scan_start() {
    stop_scan();
    enumeration_error_reported_ = false;
    repair_check_.reset();
    last_repair_check_.invalidate();  // the first pass looks for a box left in DFU mode at once
    _scan_start = clock_();
    _customer_scan_tick();
}

void CustomerFace::_customer_scan_tick() {
    const auto session = app()->session();
    if (session->_abort || link_->stop) return;  // the window is closing

    const QList<PortPair> stm = list_or_empty(&stm_ports, session, &enumeration_error_reported_);
    const double elapsed = clock_() - _scan_start;
    if (stm.size() == 1) {
        _accept_port(stm.first().first, stm.first().second, /*via_probe=*/false);
        return;
    }
    if (stm.size() > 1) {
        _show_port_selector(stm);
        return;
    }

    const QList<PortPair> unknown = list_or_empty(&unknown_serial_ports, session, &enumeration_error_reported_);
    if (!unknown.isEmpty()) {
        if (probing()) {
            // The previous probe is still closing its port: one probe thread at a time.
            schedule_next_pass();
            return;
        }
        _set_device_status(SCANNING,
                           QStringLiteral("Probing %1 unrecognised port(s) — please wait.").arg(unknown.size()));
        start_probe(unknown);
        return;  // the probe schedules the next pass if it finds nothing
    }

    // No box on a COM port: perhaps one left in DFU mode. While a DFU device is there the scan keeps
    // going (a box that returns to its COM port still wins) and does not give up.
    check_for_repair_soon();
    if (show_repair_state()) {
        schedule_next_pass();
        return;
    }
    withdraw_repair_offer();
    run_btn_->setEnabled(false);
    const Timings& t = timings();
    if (elapsed < t.no_device_warn_s) {
        _set_device_status(SCANNING, QStringLiteral("Please wait."));
    } else if (elapsed < t.replug_warn_s) {
        _set_device_status(QStringLiteral("⚠  No Orvi box detected"),
                           QStringLiteral("Make sure the box is powered on and the Blue USB cable\n"
                                          "is connected from USB-CNTRL to this computer."));
    } else if (elapsed < t.scan_timeout_s) {
        _set_device_status(QStringLiteral("⚠  Still not detected"),
                           QStringLiteral("Try unplugging the USB cable from this computer,\n"
                                          "waiting 5 seconds, then plugging it back in."));
    } else {
        _set_device_status(QStringLiteral("✘  Device not found"),
                           QStringLiteral("Please contact support: %1\nLog file: %2").arg(SUPPORT_EMAIL, QDir::toNativeSeparators(log_file())),
                           palette::ERR);
        return;  // given up: only a restart or START NEW UPDATE scans again
    }
    schedule_next_pass();
}

void CustomerFace::start_probe(const QList<PortPair>& unknown) {
    auto link = link_;
    auto session = app()->session();
    const quint64 generation = scan_generation_;
    CustomerFace* face = this;
    QThread* thread = QThread::create([link, session, face, generation, unknown] {
        _probe_unknown_ports(link, session, face, generation, unknown);
    });
    thread->setObjectName(QStringLiteral("scan-probe"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    probe_thread_ = thread;
    thread->start();
}

// Body of the probe thread. It touches no widget and never dereferences `face` itself: it logs, and posts
// device-status changes and its result through the link, which drops them once the window is gone.
void CustomerFace::_probe_unknown_ports(const std::shared_ptr<customer::ScanLink>& link,
                                        const std::shared_ptr<UpdateSession>& session, CustomerFace* face,
                                        quint64 generation, const QList<PortPair>& port_list) {
    QStringList names;
    for (const auto& [device, description] : port_list) names << QStringLiteral("'%1'").arg(device);
    session->_log(QStringLiteral("Customer-mode probe: trying %1 unknown port(s): [%2]")
                      .arg(port_list.size())
                      .arg(names.join(QStringLiteral(", "))));

    const ProbeLogFn log_fn = [session](const QString& message, LogTag tag) { session->_log(message, tag); };
    std::optional<PortPair> found;
    for (const auto& [device, description] : port_list) {
        if (link->stop) return;
        const QString main = QStringLiteral("⏳  Probing %1...").arg(device);
        const QString sub = QStringLiteral("Checking if %1 is an Orvi box (%2)").arg(device, description);
        link->post([face, generation, main, sub] {
            if (face->scan_generation_ == generation) face->_set_device_status(main, sub);
        });
        if (probe_port_for_orvi(device, 115200, std::nullopt, log_fn)) {
            found = PortPair{device, description};
            break;
        }
    }
    if (link->stop) return;
    if (found) {
        link->post([face, generation, found] {
            if (face->scan_generation_ == generation) face->_accept_port(found->first, found->second, /*via_probe=*/true);
        });
    } else {
        link->post([face, generation] {
            if (face->scan_generation_ == generation) face->schedule_next_pass();
        });
    }
}

void CustomerFace::_accept_port(const QString& dev, const QString& desc, bool via_probe) {
    scan_job_.stop();  // the scan stops here: the accepted port is not watched any more
    vcp_ = dev;
    withdraw_repair_offer();
    _set_device_status(QStringLiteral("✔  Device found: %1").arg(dev), desc, palette::SUCCESS);
    if (via_probe) {
        app()->session()->_log(QStringLiteral("Port %1 identified via GV firmware response (STM VCP driver not "
                                              "installed — DFU driver will be installed automatically if needed).")
                                   .arg(dev),
                               LogTag::warn);
    }
    run_btn_->setEnabled(true);
    set_customer_main(QStringLiteral("Ready to update."), palette::TEXT);
    set_customer_sub(QStringLiteral("Click START UPDATE when ready."));
}

void CustomerFace::_show_port_selector(const QList<PortPair>& stm_list) {
    QStringList devices;
    for (const auto& [device, description] : stm_list) devices << device;
    _set_device_status(QStringLiteral("⚠  More than one Orvi box detected"),
                       QStringLiteral("Please disconnect all but the one you want to update, then wait a few "
                                      "seconds. (Detected: %1)")
                           .arg(devices.join(QStringLiteral(", "))));
    vcp_.clear();
    withdraw_repair_offer();
    run_btn_->setEnabled(false);
    set_customer_main(QStringLiteral("Waiting for a single Orvi box..."), palette::TEXT);
    set_customer_sub(QString());
    schedule_next_pass();
}

void CustomerFace::_start_new() {
    const auto session = app()->session();
    if (session->developer_mode() || session->running()) return;
    start_new_mode_ = false;
    run_btn_->setText(QStringLiteral("▶  START UPDATE"));
    run_btn_->setAccessibleName(QStringLiteral("Start update"));
    run_btn_->setEnabled(false);

    reset_steps();
    session->_abort = false;
    session->_abort_graceful = false;
    session->_active_step = 0;
    vcp_.clear();
    set_customer_main(QString(), palette::TEXT);
    set_customer_sub(QString());

    _set_device_status(SCANNING, QStringLiteral("Please wait."));
    _instr_frame->show();  // its place in the layout is above the device panel
    _customer_scan_start();
}

}  // namespace orvi
