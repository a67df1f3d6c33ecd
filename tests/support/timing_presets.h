// The named timing presets of the tests. Every limit is shortened so that no test waits out a product time
// limit, and each stays well above what a stand-in needs on a busy machine. A test names its preset
// (SimHost(TimingPreset::faults)) and, where a row needs it, changes one field of the value it gets.
#pragma once

#include "host/timings.h"

#include <QString>
#include <QStringList>

namespace orvi::test {

enum class TimingPreset {
    serial_fast,     // the serial waits (steps 1, 2, 7 and the probe) at a few hundredths of a second
    session,         // a whole session, steps 1 to 7, in a few seconds
    serial_session,  // a whole session whose DPL read lasts long enough for the box to leave while it reads
    faults,          // a whole session under the fault tests: the Windows tools' limits at 8 s, a fast scan
    abort_walk,      // a whole session slow enough that the abort button can be pressed at each of its points
    dfu_steps,       // steps 3 to 6 one at a time: the DFU and COM port polls and settles at hundredths of a second
    scan_fast,       // the customer window's scan passes and probes short; everything else the product's
};

inline Timings preset_timings(TimingPreset preset) {
    Timings t;
    switch (preset) {
    case TimingPreset::serial_fast:
        t.sleep_slice = 0.01;
        t.pre_gv_attempts = {0.0, 0.05, 0.05};
        t.gv_attempts = {0.05, 0.05, 0.05, 0.05, 0.05};
        t.gv_read_secs = 0.3;
        t.port_open_attempts = {0.0, 0.05, 0.05, 0.05, 0.05};
        t.gv_read_timeout = 0.05;
        t.empty_read_pause = 0.02;
        t.pre_gv_settle = 0.05;
        t.dpl_settle = 0.05;
        t.dpl_vcp_check_delay = 0.05;
        t.dpl_read_timeout = 0.5;
        t.probe_settle = 0.05;
        t.probe_timeout = 0.5;
        return t;
    case TimingPreset::session:
        t.sleep_slice = 0.01;
        t.pre_gv_attempts = {0.0, 0.1, 0.1};
        t.gv_attempts = {0.1, 0.2, 0.2, 0.2, 0.2};
        t.gv_read_secs = 0.3;
        t.port_open_attempts = {0.0, 0.1, 0.2, 0.2, 0.2};
        t.gv_read_timeout = 0.05;
        t.empty_read_pause = 0.02;
        t.pre_gv_settle = 0.05;
        t.dpl_settle = 0.05;
        t.dpl_vcp_check_delay = 0.05;
        t.dpl_read_timeout = 0.5;
        t.dfu_wait_timeout = 5.0;
        t.vcp_wait_timeout = 5.0;
        t.wait_poll_interval = 0.05;
        t.dfu_settle = 0.05;
        t.driver_reenumerate = 0.3;
        t.vcp_back_settle = 0.1;
        t.cli_timeout_s = 30.0;
        t.graceful_abort_buffer_s = 5.0;
        t.abort_tick_ms = 100;
        return t;
    case TimingPreset::serial_session:
        t = preset_timings(TimingPreset::session);
        t.dpl_read_timeout = 1.0;
        return t;
    case TimingPreset::faults:
        t = preset_timings(TimingPreset::session);
        t.probe_settle = 0.02;
        t.probe_timeout = 0.3;
        t.dfu_wait_timeout = 3.0;
        t.vcp_wait_timeout = 3.0;
        t.vcp_back_settle = 0.05;
        t.cli_timeout_s = 20.0;
        t.driver_probe_retry = 0.1;
        t.scan_interval_ms = 50;
        for (double* limit : {&t.pnputil_detect_timeout, &t.pnputil_snapshot_timeout, &t.pnputil_drivers_timeout,
                              &t.pnputil_install_timeout, &t.powershell_timeout, &t.wmic_timeout, &t.tasklist_timeout,
                              &t.cmd_ver_timeout, &t.cli_version_timeout, &t.driver_probe_timeout}) {
            *limit = 8.0;
        }
        return t;
    case TimingPreset::abort_walk:
        t.pre_gv_attempts = {0.0, 0.2, 0.2};
        t.gv_attempts = {0.1, 0.3, 0.5};
        t.gv_read_secs = 0.4;
        t.port_open_attempts = {0.0, 0.3, 0.5, 1.0};
        t.dpl_read_timeout = 1.5;
        t.dfu_wait_timeout = 8.0;
        t.vcp_wait_timeout = 8.0;
        t.dfu_settle = 0.1;
        t.driver_reenumerate = 0.5;
        t.vcp_back_settle = 0.1;
        t.cli_timeout_s = 30.0;
        t.graceful_abort_buffer_s = 30.0;
        t.abort_tick_ms = 100;
        return t;
    case TimingPreset::scan_fast:
        t.scan_interval_ms = 40;
        t.probe_settle = 0.02;
        t.probe_timeout = 0.3;
        return t;
    case TimingPreset::dfu_steps:
        t.sleep_slice = 0.01;
        t.wait_poll_interval = 0.05;
        t.dfu_settle = 0.05;
        t.driver_reenumerate = 0.05;
        t.vcp_back_settle = 0.05;
        return t;
    }
    return t;
}

inline const QStringList WINDOWS_TOOLS = {QStringLiteral("pnputil"), QStringLiteral("powershell"), QStringLiteral("wmic"),
                                          QStringLiteral("tasklist"), QStringLiteral("cmd")};

// The time limits of one Windows tool at `seconds` (rows about a hung tool; the others keep theirs).
inline void shorten_tool_limits(Timings& t, const QString& tool, double seconds) {
    if (tool == QLatin1String("pnputil")) {
        t.pnputil_detect_timeout = t.pnputil_snapshot_timeout = seconds;
        t.pnputil_drivers_timeout = t.pnputil_install_timeout = seconds;
    } else if (tool == QLatin1String("powershell")) {
        t.powershell_timeout = seconds;
    } else if (tool == QLatin1String("wmic")) {
        t.wmic_timeout = seconds;
    } else if (tool == QLatin1String("tasklist")) {
        t.tasklist_timeout = seconds;
    } else if (tool == QLatin1String("cmd")) {
        t.cmd_ver_timeout = seconds;
    }
}

// The product timings with the diagnostics' tool queries (and the programmer's version query) at `seconds`.
inline Timings tool_limits(double seconds) {
    Timings t;
    t.pnputil_detect_timeout = t.pnputil_snapshot_timeout = t.pnputil_drivers_timeout = seconds;
    t.powershell_timeout = t.wmic_timeout = t.tasklist_timeout = t.cmd_ver_timeout = seconds;
    t.cli_version_timeout = seconds;
    return t;
}

}  // namespace orvi::test
