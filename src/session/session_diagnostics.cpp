// The session's diagnostic sections: the header at the start of the chain, the line naming the tools and
// image used, and the dump taken when a session fails.
#include "session/session_diagnostics.h"

#include "host/background_run.h"
#include "host/config.h"
#include "log/diagnostics.h"

#include <optional>

namespace orvi {

void log_diagnostics_header(StepContext& ctx) {
    if (!DIAG_SYSTEM_INFO && !DIAG_DRIVER_INVENTORY && !DIAG_PROCESS_SNAPSHOT && !DIAG_PORT_BASELINE) return;
    ctx.set_status(QStringLiteral("Collecting diagnostic info..."));
    // The collectors' tool runs do not depend on one another: they run side by side (each with its own
    // time limit), and their blocks are logged in the usual order as each is ready.
    std::optional<BackgroundRun<QString>> drivers, processes;
    if (DIAG_DRIVER_INVENTORY) drivers.emplace(&diag_driver_inventory);
    if (DIAG_PROCESS_SNAPSHOT) processes.emplace(&diag_process_snapshot);
    if (DIAG_SYSTEM_INFO) {
        ctx.log_sep(QStringLiteral("DIAGNOSTIC INFO — System"));
        ctx.log_block(diag_system_info());
    }
    if (drivers) {
        ctx.set_status(QStringLiteral("Enumerating installed drivers..."));
        ctx.log_sep(QStringLiteral("DIAGNOSTIC INFO — STM-related drivers"));
        ctx.log_block(drivers->take());
    }
    if (processes) {
        ctx.set_status(QStringLiteral("Snapshotting running processes..."));
        ctx.log_sep(QStringLiteral("DIAGNOSTIC INFO — STM/DFU-related processes"));
        ctx.log_block(processes->take());
    }
    if (DIAG_PORT_BASELINE) {
        ctx.log_sep(QStringLiteral("DIAGNOSTIC INFO — COM ports baseline"));
        ctx.log_block(diag_port_baseline());
    }
    ctx.set_status(QStringLiteral("Running..."));
}

void log_session_metadata(StepContext& ctx, const QString& cli, const QString& bin_file) {
    log_session_metadata(ctx, cli, bin_file, cube_cli_version(cli));
}

void log_session_metadata(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& cube_version) {
    const auto [fw_size, fw_sha] = firmware_fingerprint(bin_file);
    ctx.log(session_meta_line(cli, cube_version, bin_file, fw_size, fw_sha));
}

void log_failure_dump(StepContext& ctx) {
    // Taken before the result line, so it shows the host as the user left it at the failure.
    ctx.set_status(QStringLiteral("Capturing failure diagnostics..."));
    ctx.log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — USB topology"));
    ctx.log_block(diag_usb_snapshot());
    ctx.log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — Processes"));
    ctx.log_block(diag_process_snapshot());
    ctx.log_sep(QStringLiteral("FAILURE DIAGNOSTIC DUMP — COM ports now"));
    ctx.log_block(diag_port_baseline());
}

}  // namespace orvi
