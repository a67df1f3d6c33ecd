// The repair session: the update chain entered at step 3 for a box that a failed update left in its DFU
// bootloader. Same log structure as an update: diagnostics, the integrity pre-flight, a line naming the
// record, steps 1 and 2 shown as skipped, then steps 3 to 7 with the usual abort and result rules.
#include "device/ports.h"
#include "session/session.h"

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

void UpdateSession::_skip_step(Step step) {
    _active_step = step_number(step);
    _log_sep(step_log_title(step));
    _log(QStringLiteral("Skipped: the box is already in DFU mode (repair)."));
    _set_step(step, StepState::skipped);
}

void UpdateSession::_sequence_repair(const SessionSettings& s) {
    run_chain([&] {
        if (!_open_session(s)) return _finish(false);

        if (const auto& record = s.repair->record) {
            _log(QStringLiteral("REPAIR of a box left in DFU mode, as recorded in %1 (%2).")
                     .arg(record->path.isEmpty() ? DFU_RECORD_FILE_NAME : record->path, describe_dfu_record(*record)),
                 LogTag::accent);
        } else {
            _log(QStringLiteral("REPAIR without a record: programming the one STM32 device in DFU mode "
                                "(confirmed by the user)."),
                 LogTag::accent);
        }
        _skip_step(Step::current_firmware_check);
        _skip_step(Step::enter_dfu_mode);
        _check_abort();

        if (!_step_wait_for_dfu(s.cli, s.vcp)) return _finish(false);
        if (!_check_single_dfu_device()) return _finish(false);
        if (_abort_graceful) return _finish(false);
        if (!_step_program_firmware(s.cli, s.bin_file, s.addr)) return _finish(false);
        if (_abort_graceful) return _finish(false);
        // Before the go command: a port listed now is not the box coming back.
        const QStringList baseline = stm_port_names();
        if (!_step_reset_device(s.cli, s.addr)) return _finish(false);
        const std::optional<QString> port = _step_wait_for_repaired_box(s.vcp, baseline);
        if (!port) return _finish(false);
        const auto [ok, fw_version] = _step_verify_gv(*port, s.baud);
        if (!ok) return _finish(false);
        _log_done(fw_version);
        _finish(true, fw_version);
    });
}

}  // namespace orvi
