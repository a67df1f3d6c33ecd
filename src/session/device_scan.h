// The device auto-scan, shared by every face that finds the box by itself (the customer window, the
// console). It looks for exactly one box: a port with the chip maker's driver is recognised by its
// description; a box with a generic description (driver missing) is recognised by probing it with GV on a
// background thread. More than one box is refused: an operator cannot tell which COM number belongs to
// which box, and flashing the wrong unit is worse than waiting. While nothing is found the advice
// escalates over one minute and then the scan gives up.
//
// The scan lives on the thread that made it (the UI thread) and tells its face what happens through
// signals, all emitted on that thread; the face decides what the screen shows.
#pragma once

#include "device/ports.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QThread;

namespace orvi {

class UpdateSession;
struct ScanLink;

// What the device status says, for the face to give it its look (the customer window: warning, success and
// error colours); the texts come with it.
enum class DeviceStatusKind {
    searching,  // scanning, probing, advising, or refusing several boxes: still waiting for one box
    found,      // exactly one box, chosen
    not_found,  // the minute is over with no box
};

class DeviceScan final : public QObject {
    Q_OBJECT
public:
    // Monotonic seconds; tests replace it to walk the one-minute timeline without waiting.
    using Clock = std::function<double()>;

    // Probe lines are logged through `session`; its abort flag stops the scan (the face is closing).
    explicit DeviceScan(std::shared_ptr<UpdateSession> session, QObject* parent = nullptr);
    ~DeviceScan() override;

    // Begins a scan: the one-minute timeline starts now, and the first pass runs at once.
    void start();
    // One pass.
    void tick();
    // Drops the pending pass and whatever an older pass or probe still posts.
    void stop();
    // The face is closing: no further pass, no further port probed. A probe of the current port goes on
    // until its own time limit.
    void close();
    // A box was chosen: the scan stops here and does not watch the port any more.
    void accept(const QString& device, const QString& description, bool via_probe = false);
    // Several boxes: refused, and the next pass is scheduled.
    void refuse_several(const QList<PortPair>& boxes);
    void schedule_next_pass();
    // The one-minute advice timeline starts over from now (a device in DFU mode went away and may come back
    // as a box on its COM port).
    void restart_timeline() { scan_start_ = clock_(); }

    bool pending() const { return scan_job_.isActive(); }
    bool probing() const;
    // Waits until no probe thread runs.
    bool wait_for_probe(int timeout_ms);
    void set_clock(Clock clock);
    // Asked on a pass that found no box and nothing to probe, before the advice: true when the face shows
    // something else now (a box left in DFU mode); the pass then only schedules the next one, so the scan
    // neither advises nor gives up meanwhile.
    void set_quiet_pass_hook(std::function<bool()> hook) { quiet_pass_hook_ = std::move(hook); }

Q_SIGNALS:
    // The device status: a main text, a sub text and its kind, always together.
    void device_status(const QString& main, const QString& sub, DeviceStatusKind kind);
    // Exactly one box, chosen (after device_status has named it).
    void port_accepted(const QString& device, const QString& description, bool via_probe);
    // More than one box (after device_status has named them).
    void several_boxes(const QStringList& devices);
    // A pass found no box and nothing to probe (before its advice goes out).
    void no_box_yet();
    // The minute is over with no box: the scan has stopped for good.
    void gave_up();

private:
    void start_probe(const QList<PortPair>& unknown);
    void set_status(const QString& main, const QString& sub, DeviceStatusKind kind = DeviceStatusKind::searching);
    static void probe_unknown_ports(const std::shared_ptr<ScanLink>& link, const std::shared_ptr<UpdateSession>& session,
                                    DeviceScan* scan, quint64 generation, const QList<PortPair>& port_list);

    std::shared_ptr<UpdateSession> session_;
    std::shared_ptr<ScanLink> link_;
    Clock clock_;
    std::function<bool()> quiet_pass_hook_;
    double scan_start_ = 0;
    QTimer scan_job_;              // the pending pass
    quint64 generation_ = 0;       // results of an older scan or probe are dropped
    bool enumeration_error_reported_ = false;
    QPointer<QThread> probe_thread_;
};

}  // namespace orvi
