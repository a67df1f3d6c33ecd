// Is the box's STM32 DFU device (USB 0483:DF11) enumerated? The program asks Plug and Play itself first,
// in the process; where the platform has no such query or it fails, the serial-port list and three
// Windows tools are tried, in order of speed. The method that last saw the device is tried before the
// slower ones without their rate limit (the faster ones still come first, so a slow method that once won
// never holds the place of a fast one that works), and the two slow tools are rate-limited so that a 4 Hz
// polling loop stays cheap.
// Also the DFU wait of the update (the COM-port wait is in host/port_wait.h and device/ports.h).
#pragma once

#include "host/port_wait.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace orvi {

// The detection methods. Each returns false on a time-out, a launch failure or any tool error, the
// in-process query also when the platform has none, and the three Windows-tool methods also when the
// program is not running on Windows; none throws.
bool dfu_present_via_cfgmgr();
bool dfu_present_via_portlist();
bool dfu_present_via_pnputil();
bool dfu_present_via_powershell();
bool dfu_present_via_wmic();

// Method keys in their fixed order: cfgmgr, portlist, pnputil, powershell, wmic.
const QStringList& dfu_method_keys();

// Is the DFU device enumerated now: the methods in their fixed order, the cached one without its rate
// limit, skipping another rate-limited method tried less than its minimum interval ago. A hit caches the
// method that made it.
bool dfu_present();

// The key of the method that last saw the device, kept for the life of the process (a miss never clears
// it: a short gap in enumeration must not send the next poll back to the slow path).
std::optional<QString> dfu_last_successful_method();
// Forgets the cached method and the rate-limit times (tests).
void reset_dfu_detection_state();

struct DfuWaitCallbacks {
    // Whether the awaited DFU device is present; dfu_present() when not set.
    std::function<bool()> present;
    std::function<void(int tick)> progress;
    std::optional<QString> vcp_to_track;
    std::function<void(int tick, bool present)> vcp_state;
    std::function<void(int tick)> usb_snapshot;
    std::function<void(int tick)> full_snapshot;
    std::function<void(int tick)> verbose_probe;
};

// Polls until the DFU device appears (true) or the time limit passes or abort_fn() says so (false). On
// every new whole second (tick) since the start: progress, then the tracked COM port's state when it
// changed, then the snapshots when `snapshot_interval_s` ticks have passed since the last ones (so they
// come at ticks 0, 5, 10, ... even when slow passes skip ticks). The limit is tested at the top of each
// pass, so a wait can end one pass after its limit.
bool wait_for_dfu(double timeout, const std::function<bool()>& abort_fn, const DfuWaitCallbacks& callbacks,
                  double snapshot_interval_s = 5.0);

// Tests and the benchmark: called on the waiting thread the moment wait_for_dfu sees the device, before
// it returns. An empty function removes it.
void set_dfu_seen_observer(std::function<void()> observer);

// Runs every detection method once, ignoring the cache and the rate limits, and says why each hit or
// missed: (method key, result text) in the fixed method order. For the diagnostics. The three tool runs
// go side by side, each with its own limit.
QList<std::pair<QString, QString>> diag_dfu_probe_all();

}  // namespace orvi
