// The repair session: the update chain entered at step 3 for a box that a failed update left in its DFU
// bootloader. Same log structure as an update: diagnostics, the integrity pre-flight, a line naming the
// record, steps 1 and 2 shown as skipped, then steps 3 to 7 with the usual abort and result rules.
#include "device/ports.h"
#include "device/serial_steps.h"
#include "dfu/dfu_steps.h"
#include "session/session.h"
#include "session/step_loop.h"

namespace orvi {

namespace {

// The STM ports listed now; a failed listing counts as none (step 6 then accepts only the record's port
// or a port that was surely not there before).
QStringList stm_port_names() {
    QStringList names;
    try {
        for (const auto& [device, description] : stm_ports()) names << device;
    } catch (const std::exception&) {
    }
    return names;
}

}  // namespace

void UpdateSession::sequence_repair(const SessionSettings& s) {
    run_chain([&] {
        if (!open_session(s)) return finish(false);

        if (const auto& record = s.repair->record) {
            // The box's own record: removed when it is back, rewritten when it is not.
            keep_record_of(*record);
            log(QStringLiteral("REPAIR of a box left in DFU mode, as recorded in %1 (%2).")
                     .arg(record->path.isEmpty() ? DFU_RECORD_FILE_NAME : record->path, describe_dfu_record(*record)),
                 LogTag::accent);
        } else {
            log(QStringLiteral("REPAIR without a record: programming the one STM32 device in DFU mode "
                                "(confirmed by the user)."),
                 LogTag::accent);
        }
        std::optional<QString> port;  // the COM port the box came back on
        QStringList baseline;
        std::optional<QString> fw_version;
        const bool ok = run_steps(*this, {
            {Step::current_firmware_check, {}, ChainStep::Kind::skipped},
            {Step::enter_dfu_mode, {}, ChainStep::Kind::skipped},
            {Step::wait_for_dfu_device, [&] { return step_wait_for_dfu(*this, s.cli, s.vcp); }},
            {Step::wait_for_dfu_device, [&] { return check_single_dfu_device(*this); }, ChainStep::Kind::follow_up},
            {Step::program, [&] { return step_program_firmware(*this, s.cli, s.bin_file, s.addr); }},
            {Step::reset,
             [&] {
                 // Before the go command: a port listed now is not the box coming back.
                 baseline = stm_port_names();
                 return step_reset_device(*this, s.cli, s.addr);
             }},
            {Step::wait_for_reboot,
             [&] {
                 port = step_wait_for_repaired_box(*this, s.vcp, baseline);
                 return port.has_value();
             }},
            {Step::firmware_version_check,
             [&] {
                 const auto [verified, version] = step_verify_gv(*this, *port, s.baud);
                 fw_version = version;
                 return verified;
             }},
        });
        if (!ok) return finish(false);
        log_done(fw_version);
        finish(true, fw_version);
    });
}

}  // namespace orvi
