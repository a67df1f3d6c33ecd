/*
 * Runs repeated passes, on the thread that made the scan, that look for exactly one box. The
 * single-shot scan_job_ timer drives each pass, and start() begins the first one. A pass accepts a
 * lone recognised port, refuses several, hands unrecognised ports to a probe thread, or otherwise
 * gives advice that escalates with the time since scan_start_ as measured by clock_. The probe
 * thread reaches the scan only through the shared ScanLink, and each callback it posts compares
 * its captured generation with generation_, so stop() or a new start() makes older results fall
 * away.
 */
#include "session/device_scan.h"

#include "device/protocol.h"
#include "host/config.h"
#include "log/log_file.h"
#include "session/scan_link.h"
#include "session/session.h"

#include <QDir>
#include <QThread>
#include <chrono>
#include <optional>

namespace orvi {

namespace {

const QString SCANNING = QStringLiteral("⏳  Scanning for Orvi box...");

// The port lists of one pass. An enumeration the operating system refuses counts as no ports, so the scan
// carries on (and gives its advice) instead of taking the face down.
QList<PortPair> list_or_empty(QList<PortPair> (*lister)(), const std::shared_ptr<UpdateSession>& session,
                              bool* reported) {
    try {
        return lister();
    } catch (const std::exception& error) {
        // Only the first failure of a scan is logged, and start() clears the flag, so an
        // enumeration that fails on every pass does not repeat its warning each time.
        if (!*reported) {
            session->log(QStringLiteral("Port enumeration failed: %1").arg(QString::fromLocal8Bit(error.what())),
                          LogTag::warn);
            *reported = true;
        }
        return {};
    }
}

}  // namespace

// link_ is shared with probe threads so it can outlive this object; receiver is set here and
// cleared in the destructor under the link's mutex.
DeviceScan::DeviceScan(std::shared_ptr<UpdateSession> session, QObject* parent)
    : QObject(parent), session_(std::move(session)), link_(std::make_shared<ScanLink>()) {
    link_->receiver = this;
    // The default clock is steady_clock seconds as a double, so only differences of its values
    // mean anything; set_clock replaces it.
    clock_ = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // Single-shot: each pass decides itself whether to schedule the next, so a pass that accepts
    // or gives up ends the cycle just by not restarting the timer.
    scan_job_.setSingleShot(true);
    connect(&scan_job_, &QTimer::timeout, this, &DeviceScan::tick);
}

DeviceScan::~DeviceScan() {
    {
        // Receiver is cleared under the link's mutex, which the link's posting uses to drop
        // results once the scan is gone, so a probe finishing after this cannot reach a destroyed
        // object.
        std::lock_guard lock(link_->mutex);
        link_->receiver = nullptr;
    }
    link_->stop = true;
    // A running probe ends within its own time limit and then only logs through the shared session.
    wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
}

void DeviceScan::set_clock(Clock clock) { clock_ = std::move(clock); }

bool DeviceScan::probing() const { return probe_thread_ && probe_thread_->isRunning(); }

bool DeviceScan::wait_for_probe(int timeout_ms) {
    // With no probe ever started, or after the finished thread deleted itself and the QPointer
    // went null, there is nothing to wait for.
    if (!probe_thread_) return true;
    return probe_thread_->wait(timeout_ms);
}

void DeviceScan::stop() {
    // Bumping the generation invalidates every callback an earlier probe has posted or will post;
    // the link stays open, so a later scan can still use it.
    ++generation_;
    scan_job_.stop();
}

void DeviceScan::close() {
    // The link's stop flag goes first, so a running probe quits before its next port and posts
    // nothing more; then the pending pass is dropped.
    link_->stop = true;
    stop();
}

void DeviceScan::schedule_next_pass() { scan_job_.start(timings().scan_interval_ms); }

void DeviceScan::set_status(const QString& main, const QString& sub, DeviceStatusKind kind) {
    Q_EMIT device_status(main, sub, kind);
}

void DeviceScan::start() {
    // stop() first, so a pending pass or a probe result from an earlier scan cannot act on this
    // one; the timeline and the once-per-scan enumeration warning both reset here.
    stop();
    enumeration_error_reported_ = false;
    scan_start_ = clock_();
    tick();
}

void DeviceScan::tick() {
    if (session_->abort_requested() || link_->stop) return;  // the face is closing

    const QList<PortPair> stm = list_or_empty(&stm_ports, session_, &enumeration_error_reported_);
    const double elapsed = clock_() - scan_start_;
    // A single recognised port is taken at once; the unknown ports are not even listed on such a
    // pass.
    if (stm.size() == 1) {
        accept(stm.first().first, stm.first().second, /*via_probe=*/false);
        return;
    }
    if (stm.size() > 1) {
        refuse_several(stm);
        return;
    }

    // Unknown ports are looked at only when no recognised port exists, so a recognised box always
    // wins over probing.
    const QList<PortPair> unknown = list_or_empty(&unknown_serial_ports, session_, &enumeration_error_reported_);
    if (!unknown.isEmpty()) {
        if (probing()) {
            // The previous probe is still closing its port: one probe thread at a time.
            schedule_next_pass();
            return;
        }
        set_status(SCANNING, QStringLiteral("Probing %1 unrecognised port(s) — please wait.").arg(unknown.size()));
        start_probe(unknown);
        return;  // the probe schedules the next pass if it finds nothing
    }

    if (quiet_pass_hook_ && quiet_pass_hook_()) {
        schedule_next_pass();
        return;
    }
    Q_EMIT no_box_yet();
    const Timings& t = timings();
    // The thresholds are checked in order against the same elapsed value: below no_device_warn_s
    // the pass just waits, then cable advice, then replug advice, and from scan_timeout_s on it
    // gives up.
    if (elapsed < t.no_device_warn_s) {
        set_status(SCANNING, QStringLiteral("Please wait."));
    } else if (elapsed < t.replug_warn_s) {
        set_status(QStringLiteral("⚠  No Orvi box detected"),
                   QStringLiteral("Make sure the box is powered on and the Blue USB cable\n"
                                  "is connected from USB-CNTRL to this computer."));
    } else if (elapsed < t.scan_timeout_s) {
        set_status(QStringLiteral("⚠  Still not detected"),
                   QStringLiteral("Try unplugging the USB cable from this computer,\n"
                                  "waiting 5 seconds, then plugging it back in."));
    } else {
        set_status(QStringLiteral("✘  Device not found"),
                   QStringLiteral("Please contact support: %1\nLog file: %2")
                       .arg(SUPPORT_EMAIL, QDir::toNativeSeparators(log_file())),
                   DeviceStatusKind::not_found);
        Q_EMIT gave_up();
        return;  // given up: only a new scan looks again
    }
    // Reached by every advice branch except giving up, so the scan keeps polling until it finds a
    // box or the timeout passes.
    schedule_next_pass();
}

void DeviceScan::start_probe(const QList<PortPair>& unknown) {
    auto link = link_;
    auto session = session_;
    // The generation is captured now; results posted later count only if no stop() or start() has
    // run in between.
    const quint64 generation = generation_;
    DeviceScan* scan = this;
    QThread* thread = QThread::create([link, session, scan, generation, unknown] {
        probe_unknown_ports(link, session, scan, generation, unknown);
    });
    thread->setObjectName(QStringLiteral("scan-probe"));
    // The thread deletes itself when done; because probe_thread_ is a QPointer it then reads null,
    // and probing() turns false.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    probe_thread_ = thread;
    thread->start();
}

// Body of the probe thread. It never dereferences `scan` itself: it logs, and posts device-status changes
// and its result through the link, which drops them once the scan is gone.
void DeviceScan::probe_unknown_ports(const std::shared_ptr<ScanLink>& link, const std::shared_ptr<UpdateSession>& session,
                                     DeviceScan* scan, quint64 generation, const QList<PortPair>& port_list) {
    QStringList names;
    for (const auto& [device, description] : port_list) names << QStringLiteral("'%1'").arg(device);
    session->log(QStringLiteral("Customer-mode probe: trying %1 unknown port(s): [%2]")
                      .arg(port_list.size())
                      .arg(names.join(QStringLiteral(", "))));

    // The session is captured by shared pointer, so logging from this thread stays valid even
    // after the scan object is gone.
    const ProbeLogFn log_fn = [session](const QString& message, LogTag tag) { session->log(message, tag); };
    std::optional<PortPair> found;
    for (const auto& [device, description] : port_list) {
        // Checked before each port: after close() or destruction no further port is probed, though
        // the one in progress runs to its own limit.
        if (link->stop) return;
        const QString main = QStringLiteral("⏳  Probing %1...").arg(device);
        const QString sub = QStringLiteral("Checking if %1 is an Orvi box (%2)").arg(device, description);
        // The status is not set from this thread: it goes through the link, and the generation
        // check discards it after a stop() or a new scan.
        link->post([scan, generation, main, sub] {
            if (scan->generation_ == generation) scan->set_status(main, sub);
        });
        if (probe_port_for_orvi(device, 115200, std::nullopt, log_fn)) {
            found = PortPair{device, description};
            // The first port that answers wins; the rest of the list is not tried.
            break;
        }
    }
    // After a stop nothing is posted, not even a reschedule, so a closing scan stays quiet.
    if (link->stop) return;
    if (found) {
        link->post([scan, generation, found] {
            if (scan->generation_ == generation) scan->accept(found->first, found->second, /*via_probe=*/true);
        });
    } else {
        // When nothing is found, the probe rather than tick() schedules the next pass, so passes
        // resume only after this thread has answered.
        link->post([scan, generation] {
            if (scan->generation_ == generation) scan->schedule_next_pass();
        });
    }
}

void DeviceScan::accept(const QString& device, const QString& description, bool via_probe) {
    scan_job_.stop();  // the accepted port is not watched any more
    set_status(QStringLiteral("✔  Device found: %1").arg(device), description, DeviceStatusKind::found);
    // A probe match means the port lacked the recognised description, so the acceptance is also
    // logged as a warning.
    if (via_probe) {
        session_->log(QStringLiteral("Port %1 identified via GV firmware response (STM VCP driver not "
                                      "installed — DFU driver will be installed automatically if needed).")
                           .arg(device),
                       LogTag::warn);
    }
    Q_EMIT port_accepted(device, description, via_probe);
}

void DeviceScan::refuse_several(const QList<PortPair>& boxes) {
    QStringList devices;
    for (const auto& [device, description] : boxes) devices << device;
    set_status(QStringLiteral("⚠  More than one Orvi box detected"),
               QStringLiteral("Please disconnect all but the one you want to update, then wait a few "
                              "seconds. (Detected: %1)")
                   .arg(devices.join(QStringLiteral(", "))));
    Q_EMIT several_boxes(devices);
    // Refusing does not end the scan: passes continue until only one box remains.
    schedule_next_pass();
}

}  // namespace orvi
