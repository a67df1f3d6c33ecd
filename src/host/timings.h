// Every wait and time limit of the program, in seconds unless the name ends in _ms. The defaults are the
// product's constants; tests shorten them through set_timings() before they start a session.
#pragma once

#include <QList>

namespace orvi {

struct Timings {
    // Session spine
    double sleep_slice = 0.1;  // abortable sleeps check the abort flag this often

    // Serial side (steps 1, 2, 7 and the probe)
    QList<double> pre_gv_attempts{0.0, 1.5, 3.0};          // PRE_GV_ATTEMPTS
    QList<double> gv_attempts{0.5, 1.5, 3.0, 5.0, 7.0};    // GV_ATTEMPTS
    double gv_read_secs = 2.0;                             // GV_READ_SECS (steps 1 and 7)
    QList<double> port_open_attempts{0.0, 1.0, 2.0, 3.0, 5.0};  // PORT_OPEN_ATTEMPTS
    double gv_read_timeout = 0.1;       // serial read timeout for version reads and the probe
    double empty_read_pause = 0.05;     // pause after an empty read in a listening window
    double pre_gv_settle = 0.3;         // step 1: after opening the port
    double dpl_settle = 0.3;            // step 2: after opening the port
    double dpl_vcp_check_delay = 0.5;   // step 2: before checking whether the port is still listed
    double dpl_read_timeout = 2.0;      // step 2: the DPL acknowledgement read
    double dpl_step_limit = 5.0;        // step 2: the longest it may still take after a graceful abort
    double probe_settle = 0.2;          // probe: after opening the port
    double probe_timeout = 2.0;         // probe: listening for RV
    // How long a port call (open, write, close, or a read beyond its own time-out) may take before the
    // link gives the port up: the call is left behind on the port's own thread and the step goes on.
    double port_call_limit = 5.0;

    // DFU side (steps 3 to 6)
    double dfu_wait_timeout = 20.0;     // DFU_WAIT_TIMEOUT
    double vcp_wait_timeout = 20.0;     // VCP_WAIT_TIMEOUT
    double wait_poll_interval = 0.25;   // between passes of the DFU and COM-port waits
    double snapshot_interval = 5.0;     // USB snapshots during the DFU wait
    double method_min_interval = 1.0;   // rate limit of the slow detection methods
    double dfu_settle = 0.5;            // step 3: after the DFU device appeared
    double driver_reenumerate = 3.0;    // step 3: after a driver installation
    double vcp_back_settle = 1.0;       // step 6: after the COM port returned
    double cli_timeout_s = 200.0;       // CLI_TIMEOUT_S: programmer watchdog
    double driver_probe_timeout = 10.0; // programmer driver probe
    double driver_probe_retry = 1.0;    // pause before the second driver probe
    double cli_version_timeout = 5.0;   // programmer --version

    // Windows tools
    double pnputil_detect_timeout = 10.0;
    double pnputil_snapshot_timeout = 15.0;
    double pnputil_drivers_timeout = 20.0;
    double pnputil_install_timeout = 60.0;
    double powershell_timeout = 15.0;
    double wmic_timeout = 10.0;
    double tasklist_timeout = 10.0;
    double cmd_ver_timeout = 5.0;

    // Abort control
    double graceful_abort_buffer_s = 20.0;  // GRACEFUL_ABORT_BUFFER_S
    int abort_tick_ms = 1000;

    // Customer auto-scan
    int scan_interval_ms = 3000;  // SCAN_INTERVAL_MS
    double no_device_warn_s = 10;  // NO_DEVICE_WARN_S
    double replug_warn_s = 30;     // REPLUG_WARN_S
    double scan_timeout_s = 60;    // TIMEOUT_S
};

// The process-wide timings. Set them before a session or scan starts; they are read from every thread.
const Timings& timings();
void set_timings(const Timings& value);

}  // namespace orvi
