/*
 * Decides whether the STM32 DFU device is enumerated by trying five detection methods in a fixed
 * order of preference. Process-wide state shared by dfu_present, wait_for_dfu and the diagnostics
 * remembers the method that last succeeded and when each rate-limited method was last started.
 * wait_for_dfu polls dfu_present, or a caller's own test, and fires per-second progress,
 * port-state and snapshot callbacks. diag_dfu_probe_all runs every method once, without cache or
 * limits, and turns each outcome into a readable verdict.
 */
#include "dfu/dfu_detection.h"

#include "host/background_run.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/port_wait.h"
#include "host/timings.h"
#include "host/windows_tools.h"

#include <QHash>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace orvi {

namespace {

const QString KEY_CFGMGR = QStringLiteral("cfgmgr");
const QString KEY_PORTLIST = QStringLiteral("portlist");
const QString KEY_PNPUTIL = QStringLiteral("pnputil");
const QString KEY_POWERSHELL = QStringLiteral("powershell");
const QString KEY_WMIC = QStringLiteral("wmic");

// The process-wide detection memory. Only the worker polls, but the diagnostics and tests read it too,
// so it has its own small lock (never held while a method runs).
struct DetectionState {
    // Guards the three fields below. It is taken only to read or write them, never across a method
    // run or a callback.
    std::mutex mutex;
    std::optional<QString> last_successful_method;
    // Seconds on the detection_now() clock at which each rate-limited method was last started.
    QHash<QString, double> last_attempt;  // rate-limited methods only
    // Copied out under the lock and called after it is released, so the observer may itself call
    // into this state.
    std::function<void()> seen_observer;
};

DetectionState& state() {
    static DetectionState s;
    return s;
}

constexpr quint16 DFU_VID_ID = 0x0483;
constexpr quint16 DFU_PID_ID = 0xdf11;

// Lower-case hex; the port matching below compares this text with DFU_VID and DFU_PID.
QString hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toLower(); }

bool is_dfu_port(const PortEntry& port) {
    // A missing or zero id is no match.
    return port.vid && port.pid && *port.vid != 0 && *port.pid != 0 && hex4(*port.vid) == DFU_VID &&
           hex4(*port.pid) == DFU_PID;
}

// Both ids only have to appear somewhere in the output, in any case; they need not be on the same
// line.
bool wmic_output_has_dfu(const QString& output) {
    const QString upper = output.toUpper();
    return upper.contains(DFU_PID.toUpper()) && upper.contains(DFU_VID.toUpper());
}

using Method = bool (*)();

struct MethodEntry {
    QString key;
    Method run;
    bool rate_limited;
};

// The list order is the order dfu_present tries the methods in; only powershell and wmic carry a
// rate limit.
const QList<MethodEntry>& methods() {
    static const QList<MethodEntry> list = {
        {KEY_CFGMGR, &dfu_present_via_cfgmgr, false},
        {KEY_PORTLIST, &dfu_present_via_portlist, false},
        {KEY_PNPUTIL, &dfu_present_via_pnputil, false},
        {KEY_POWERSHELL, &dfu_present_via_powershell, true},
        {KEY_WMIC, &dfu_present_via_wmic, true},
    };
    return list;
}

bool port_listed(const QString& device) {
    for (const PortEntry& port : platform().list_ports()) {
        if (port.device == device) return true;
    }
    return false;
}

void poll_pause() { std::this_thread::sleep_for(std::chrono::duration<double>(timings().wait_poll_interval)); }

// Whole seconds since the start: 4.9 s is tick 4, and 5.0 s is tick 5.
int tick_of(double elapsed) { return static_cast<int>(std::floor(elapsed)); }

}  // namespace

// ---- the methods ------------------------------------------------------------------------------------------

bool dfu_present_via_cfgmgr() {
    try {
        // A nullopt answer, meaning the platform has no in-process query, counts as absent.
        return platform().usb_device_present(DFU_VID_ID, DFU_PID_ID).value_or(false);
    } catch (...) {
        return false;
    }
}

bool dfu_present_via_portlist() {
    // Any exception from the listing ends the search as a miss.
    try {
        for (const PortEntry& port : platform().list_ports()) {
            if (is_dfu_port(port)) return true;
        }
    } catch (...) {
    }
    return false;
}

bool dfu_present_via_pnputil() {
    try {
        if (!platform().is_windows()) return false;
        const ToolResult r = run_tool_command(pnputil_enum_devices_command(), timings().pnputil_detect_timeout);
        // The instance-id text is compared against upper-cased output.
        return r.ok() && r.output.toUpper().contains(dfu_instance_id_text());
    } catch (...) {
        return false;
    }
}

bool dfu_present_via_powershell() {
    try {
        if (!platform().is_windows()) return false;
        return powershell_says_present(run_tool_command(powershell_dfu_presence_command(), timings().powershell_timeout));
    } catch (...) {
        return false;
    }
}

bool dfu_present_via_wmic() {
    try {
        if (!platform().is_windows()) return false;
        const ToolResult r = run_tool_command(wmic_usb_dependents_command(), timings().wmic_timeout);
        return r.ok() && wmic_output_has_dfu(r.output);
    } catch (...) {
        return false;
    }
}

const QStringList& dfu_method_keys() {
    static const QStringList keys = {KEY_CFGMGR, KEY_PORTLIST, KEY_PNPUTIL, KEY_POWERSHELL, KEY_WMIC};
    return keys;
}

// ---- cache and rate limits --------------------------------------------------------------------------------

std::optional<QString> dfu_last_successful_method() {
    std::lock_guard lock(state().mutex);
    return state().last_successful_method;
}

void set_dfu_seen_observer(std::function<void()> observer) {
    std::lock_guard lock(state().mutex);
    state().seen_observer = std::move(observer);
}

void reset_dfu_detection_state() {
    std::lock_guard lock(state().mutex);
    state().last_successful_method.reset();
    state().last_attempt.clear();
}

bool dfu_present() {
    // The fixed order is the order of preference. The cached method keeps its place in it and runs without
    // its rate limit; running it ahead of faster methods would keep a slow method (PowerShell, 1.5 s a
    // run) in charge after a faster one (the in-process query, pnputil) could answer again.
    const std::optional<QString> cached = dfu_last_successful_method();
    // One timestamp for the whole pass, so every rate-limited method started in it is stamped with
    // the same time, even after slow methods ahead of it.
    const double now = detection_now();
    const double min_interval = timings().method_min_interval;
    for (const MethodEntry& method : methods()) {
        const bool is_cached = cached && method.key == *cached;
        if (method.rate_limited && !is_cached) {
            std::lock_guard lock(state().mutex);
            const auto last = state().last_attempt.constFind(method.key);
            // With a 5 s interval, a method stamped at 10.0 is skipped at 12.0 and runs again at
            // 15.0, since 15.0 − 10.0 is not less than 5.
            if (last != state().last_attempt.constEnd() && now - *last < min_interval) continue;
            // Stamping before the run means a slow or failing run also holds the method off for
            // the full interval.
            state().last_attempt.insert(method.key, now);  // recorded before it runs
        }
        if (method.run()) {
            // The cached method needs no rewrite, so the lock is skipped.
            if (!is_cached) {
                std::lock_guard lock(state().mutex);
                state().last_successful_method = method.key;
            }
            return true;
        }
    }
    // A miss leaves the cached method in place.
    return false;
}

// ---- the waits --------------------------------------------------------------------------------------------

bool wait_for_dfu(double timeout, const std::function<bool()>& abort_fn, const DfuWaitCallbacks& cb,
                  double snapshot_interval_s) {
    const double start = detection_now();
    int last_tick = -1;
    std::optional<bool> last_vcp_state;
    // At tick 0 the difference is 0 − (−interval) = interval, which meets the ≥ test, so the first
    // snapshots fire at once.
    double last_snapshot_tick = -snapshot_interval_s;  // snapshots fire at tick 0
    while (true) {
        const double elapsed = detection_now() - start;
        // Both the limit and the abort test run on every pass, so an abort is seen within one poll
        // pause plus one detection run.
        if (elapsed > timeout || (abort_fn && abort_fn())) return false;
        const int tick = tick_of(elapsed);
        // A pass that takes longer than a second can jump, for example, from tick 3 to tick 5;
        // progress(4) is then never called.
        if (tick != last_tick) {
            if (cb.progress) cb.progress(tick);
            last_tick = tick;
            if (cb.vcp_to_track && cb.vcp_state) {
                try {
                    const bool present = port_listed(*cb.vcp_to_track);
                    // The first reading is always reported, and after that only changes are.
                    if (!last_vcp_state || *last_vcp_state != present) {
                        cb.vcp_state(tick, present);
                        last_vcp_state = present;
                    }
                } catch (const PlatformError&) {
                    // A failed listing says nothing about the port; try again next tick.
                }
            }
            // The next snapshot is due interval ticks after the tick that fired. With an interval
            // of 5, a jump from tick 4 to tick 6 fires at 6 and then at 11, not at 10.
            if (tick - last_snapshot_tick >= snapshot_interval_s) {
                if (cb.usb_snapshot) cb.usb_snapshot(tick);
                if (cb.full_snapshot) cb.full_snapshot(tick);
                if (cb.verbose_probe) cb.verbose_probe(tick);
                last_snapshot_tick = tick;
            }
        }
        // A caller-supplied presence test replaces dfu_present, so the cache and rate limits are
        // bypassed for that wait.
        if (cb.present ? cb.present() : dfu_present()) {
            std::function<void()> observer;
            {
                std::lock_guard lock(state().mutex);
                observer = state().seen_observer;
            }
            if (observer) observer();
            return true;
        }
        poll_pause();
    }
}

// ---- the all-method probe of the diagnostics ------------------------------------------------------------

namespace {

// Why a tool run gave no answer, or nullopt when it ran to its end.
std::optional<QString> tool_run_problem(const ToolResult& r, const QString& tool) {
    // Only the finished status counts as an answer. Every other status becomes the probe's ERROR
    // text.
    switch (r.status) {
    case ToolResult::Status::finished: return std::nullopt;
    case ToolResult::Status::timed_out: return QStringLiteral("ERROR: TimeoutExpired");
    // Tools are only ever looked for at fixed places below the system folder (never through PATH): say which.
    case ToolResult::Status::not_found:
        return QStringLiteral("ERROR: FileNotFoundError (%1 not found at %2)").arg(tool, tool_places(tool).join(QStringLiteral(" or ")));
    case ToolResult::Status::failed: break;
    }
    // A failed launch without an error kind is labelled OSError.
    return QStringLiteral("ERROR: %1: %2").arg(r.error_kind.isEmpty() ? QStringLiteral("OSError") : r.error_kind,
                                               r.error_text);
}

QString probe_cfgmgr() {
    try {
        const std::optional<bool> present = platform().usb_device_present(DFU_VID_ID, DFU_PID_ID);
        // nullopt means the platform has no such query, which is reported apart from a real miss.
        if (!present) return QStringLiteral("skipped (no in-process device query)");
        if (*present) return QStringLiteral("FOUND (matched 'USB\\%1')").arg(dfu_instance_id_text());
        return QStringLiteral("not found (no present device under 'USB\\%1')").arg(dfu_instance_id_text());
    } catch (const PlatformError& error) {
        return QStringLiteral("ERROR: %1: %2").arg(error.kind(), error.message());
    }
}

QString probe_portlist() {
    try {
        const QList<PortEntry> ports = platform().list_ports();
        for (const PortEntry& port : ports) {
            if (is_dfu_port(port)) return QStringLiteral("FOUND (%1, %2)").arg(port.device, port.description);
        }
        return QStringLiteral("not found (%1 ports enumerated)").arg(ports.size());
    } catch (const PlatformError& error) {
        return QStringLiteral("ERROR: %1: %2").arg(error.kind(), error.message());
    } catch (const std::exception& error) {
        return QStringLiteral("ERROR: Exception: %1").arg(QString::fromLocal8Bit(error.what()));
    }
}

QString probe_pnputil() {
    if (!platform().is_windows()) return QStringLiteral("skipped (not Windows)");
    const ToolResult r = run_tool_command(pnputil_enum_devices_command(), timings().pnputil_detect_timeout);
    if (auto problem = tool_run_problem(r, KEY_PNPUTIL)) return *problem;
    // A crash or any nonzero exit code is reported with its code instead of scanning the output.
    if (r.crashed || r.exit_code != 0) return QStringLiteral("failed (rc=%1)").arg(exit_code_text(r.exit_code));
    const QString target = dfu_instance_id_text();
    if (r.output.toUpper().contains(target)) return QStringLiteral("FOUND (matched '%1')").arg(target);
    return QStringLiteral("not found (rc=0, no '%1' in output)").arg(target);
}

QString probe_powershell() {
    if (!platform().is_windows()) return QStringLiteral("skipped (not Windows)");
    const ToolResult r = run_tool_command(powershell_dfu_presence_command(), timings().powershell_timeout);
    if (auto problem = tool_run_problem(r, KEY_POWERSHELL)) return *problem;
    if (powershell_says_present(r)) return QStringLiteral("FOUND");
    // A clean exit without the marker line is not read as an answer from the presence script.
    if (!r.crashed && r.exit_code == 0) {
        return QStringLiteral("not found (exit 0 without the line '%1': not the presence script's answer)")
            .arg(POWERSHELL_PRESENT_MARKER);
    }
    // Exit code 1 without a crash is reported as not found, not as a failure.
    if (!r.crashed && r.exit_code == 1) return QStringLiteral("not found (Get-PnpDevice exited 1)");
    return QStringLiteral("failed (rc=%1)").arg(exit_code_text(r.exit_code));
}

QString probe_wmic() {
    if (!platform().is_windows()) return QStringLiteral("skipped (not Windows)");
    const ToolResult r = run_tool_command(wmic_usb_dependents_command(), timings().wmic_timeout);
    if (auto problem = tool_run_problem(r, KEY_WMIC)) return *problem;
    if (r.crashed || r.exit_code != 0) return QStringLiteral("failed (rc=%1)").arg(exit_code_text(r.exit_code));
    if (wmic_output_has_dfu(r.output)) return QStringLiteral("FOUND");
    // Both ids must be present for a hit, as wmic_output_has_dfu requires.
    return QStringLiteral("not found (rc=0, no '%1' and '%2' both present)").arg(DFU_PID.toUpper(), DFU_VID.toUpper());
}

// Turns any exception into result text, so one failing probe cannot lose the other probes'
// results.
QString guarded(QString (*probe)()) {
    try {
        return probe();
    } catch (const std::exception& error) {
        return QStringLiteral("ERROR: Exception: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return QStringLiteral("ERROR: Exception: unknown error");
    }
}

}  // namespace

QList<std::pair<QString, QString>> diag_dfu_probe_all() {
    // All five probes are handed to run_side_by_side together, and each is guarded.
    const QStringList results = run_side_by_side<QString>({
        [] { return guarded(&probe_cfgmgr); },
        [] { return guarded(&probe_portlist); },
        [] { return guarded(&probe_pnputil); },
        [] { return guarded(&probe_powershell); },
        [] { return guarded(&probe_wmic); },
    });
    // QStringList::value returns an empty string for a missing index, so every key gets an entry
    // even if fewer results came back.
    return {
        {KEY_CFGMGR, results.value(0)},
        {KEY_PORTLIST, results.value(1)},
        {KEY_PNPUTIL, results.value(2)},
        {KEY_POWERSHELL, results.value(3)},
        {KEY_WMIC, results.value(4)},
    };
}

}  // namespace orvi
