// The session's diagnostic sections: the header at the start of the chain, the line naming the tools and
// image used, and the dump taken when a session fails.
#include "host/background_run.h"
#include "host/config.h"
#include "log/diagnostics.h"
#include "session/session.h"

#include <optional>

namespace orvi {

void UpdateSession::_log_diagnostics_header() {
    if (!DIAG_SYSTEM_INFO && !DIAG_DRIVER_INVENTORY && !DIAG_PROCESS_SNAPSHOT && !DIAG_PORT_BASELINE) return;
    _set_status(QStringLiteral("Collecting diagnostic info..."));
    // The collectors' tool runs do not depend on one another: they run side by side (each with its own
    // time limit), and their blocks are logged in the usual order as each is ready.
    std::optional<BackgroundRun<QString>> drivers, processes;
    if (DIAG_DRIVER_INVENTORY) drivers.emplace(&_diag_driver_inventory);
    if (DIAG_PROCESS_SNAPSHOT) processes.emplace(&_diag_process_snapshot);
    if (DIAG_SYSTEM_INFO) {
        _log_sep(QStringLiteral("DIAGNOSTIC INFO — System"));
        _log_block(_diag_system_info());
    }
    if (drivers) {
        _set_status(QStringLiteral("Enumerating installed drivers..."));
        _log_sep(QStringLiteral("DIAGNOSTIC INFO — STM-related drivers"));
        _log_block(drivers->take());
    }
    if (processes) {
        _set_status(QStringLiteral("Snapshotting running processes..."));
        _log_sep(QStringLiteral("DIAGNOSTIC INFO — STM/DFU-related processes"));
        _log_block(processes->take());
    }
    if (DIAG_PORT_BASELINE) {
        _log_sep(QStringLiteral("DIAGNOSTIC INFO — COM ports baseline"));
        _log_block(_diag_port_baseline());
    }
    _set_status(QStringLiteral("Running..."));
}

void UpdateSession::_log_session_metadata(const QString& cli, const QString& bin_file) {
    _log_session_metadata(cli, bin_file, cube_cli_version(cli));
}

void UpdateSession::_log_session_metadata(const QString& cli, const QString& bin_file, const QString& cube_version) {
    const auto [fw_size, fw_sha] = firmware_fingerprint(bin_file);
    _log(session_meta_line(cli, cube_version, bin_file, fw_size, fw_sha));
}

void UpdateSession::_log_failure_dump() {
    // Taken before the result line, so it shows the host as the user left it at the failure.
    _set_status(QStringLiteral("Capturing failure diagnostics..."));
    _log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — USB topology"));
    _log_block(_diag_usb_snapshot());
    _log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — Processes"));
    _log_block(_diag_process_snapshot());
    _log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — COM ports now"));
    _log_block(_diag_port_baseline());
}

}  // namespace orvi
