// Steps 1, 2 and 7: the session's work over the box's virtual COM port. The port is opened at the start
// of each step and closed when the step's SerialLink goes out of scope, on every path.
#include "device/protocol.h"
#include "device/serial_link.h"
#include "device/serial_steps.h"
#include "host/config.h"
#include "host/platform.h"
#include "host/timings.h"

#include <chrono>
#include <thread>

namespace orvi {

namespace {

// Waits that the text of a step does not make abortable (port settle times, the pause of a listening
// window) stay plain sleeps: they are short and an abort is noticed at the next check.
void settle(double seconds) {
    // Zero or negative settle times skip the sleep, so a timing set to 0 removes the pause.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// For example, n=2, count=3 and delay=1.5 give "GV attempt 2/3 (wait 1.5s)..."; the delay always
// shows one decimal.
QString attempt_line(int n, qsizetype count, double delay) {
    return QStringLiteral("GV attempt %1/%2 (wait %3s)...").arg(n).arg(count).arg(delay, 0, 'f', 1);
}

}  // namespace

// Returns false only when a version was read and is_new_hardware rejects it. Every other outcome
// returns true and lets the session go on: a port that will not open, an invalid baud text
// (parse_baud throws SerialError too), a hung call or no usable reply. A non-SerialError
// exception, such as one from ctx.check_abort, leaves through the link's destructor, which closes
// the port.
bool step_pre_gv_check(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& vcp,
                                       const QString& baud) {
    ctx.log(QStringLiteral("CLI:          %1").arg(cli), LogTag::dim);
    ctx.log(QStringLiteral("Firmware:     %1").arg(bin_file), LogTag::dim);
    ctx.log(QStringLiteral("VCP:          %1 @ %2 baud").arg(vcp, baud), LogTag::dim);
    ctx.log(QStringLiteral("Min HW ver:   v%1").arg(MIN_NEW_HW_VERSION), LogTag::dim);
    ctx.set_status(QStringLiteral("Checking current firmware version..."));
    ctx.check_abort();

    const Timings& t = timings();
    std::optional<QString> version;
    bool port_work_done = false;
    try {
        SerialLink link;
        link.open(vcp, parse_baud(baud), t.gv_read_timeout);
        settle(t.pre_gv_settle);
        // Each entry of pre_gv_attempts is the pause before that attempt, so its size is the
        // number of attempts. An empty list sends no GV at all and ends in the "No GV response"
        // warning.
        const qsizetype count = t.pre_gv_attempts.size();
        for (int n = 1; n <= count; ++n) {
            const double delay = t.pre_gv_attempts[n - 1];
            ctx.log(attempt_line(n, count, delay), LogTag::dim);
            if (delay > 0) ctx.sleep(delay);
            ctx.check_abort();
            // Bytes left from an earlier attempt or from booting are dropped, so the listening
            // window only collects what follows this GV.
            link.discard_input();
            link.write(GV_CMD);
            // The listening window starts only once the command has left the PC, so its length is
            // not spent on the write.
            link.wait_written();
            const QByteArray received = listen_window(link, t.gv_read_secs);
            if (received.isEmpty()) {
                ctx.log(QStringLiteral("No response yet."), LogTag::dim);
                continue;
            }
            const QString text = decode_reply(received);
            ctx.log(QStringLiteral("RX: %1").arg(text), LogTag::dim);
            version = parse_version_report(text);
            // A reply without a version report does not end the loop; the next attempt's delay
            // gives a box that is still booting more time.
            if (version) break;
            ctx.log(QStringLiteral("Response received but RV not found — may still be booting."), LogTag::dim);
        }
        // The close is explicit so the port is released before the result is logged.
        // SerialLink::close never throws, so port_work_done is reached whenever no SerialError
        // came from the port work above.
        link.close();
        port_work_done = true;
    } catch (const SerialError& error) {
        // A box already in its bootloader has no COM port; step 2 reports that with its own reason.
        ctx.log(QStringLiteral("GV check skipped: %1").arg(error.message()), LogTag::warn);
    }

    // A version counts only when the port work finished. After a caught SerialError, version may
    // have been set by an earlier attempt and is still ignored.
    if (port_work_done && version) {
        ctx.set_fw_pre(*version);
        ctx.log(QStringLiteral("Current firmware: v%1").arg(*version), LogTag::ok);
        // A legacy box ends the step with E_HW_LEGACY, a message for the customer and an error
        // state on the step, and the function returns false.
        if (!is_new_hardware(*version)) {
            ctx.log(QStringLiteral("HW_DETECTED: KT-7100 (legacy, FW v%1 < v%2)").arg(*version, MIN_NEW_HW_VERSION),
                 LogTag::error, reason::E_HW_LEGACY);
            ctx.log(QStringLiteral("This Orvi box uses the older UART bootloader and cannot be flashed by the current updater."),
                 LogTag::error);
            ctx.log(QStringLiteral("Contact %1 — they have a separate procedure for older units.").arg(SUPPORT_EMAIL),
                 LogTag::error);
            ctx.set_customer_fail_msg(QStringLiteral("This Orvi box cannot be updated"),
                                  QStringLiteral("Detected KT-7100 (firmware v%1). This older hardware uses a different "
                                                 "update procedure. Please contact %2.")
                                      .arg(*version, SUPPORT_EMAIL));
            ctx.set_step(Step::current_firmware_check, StepState::error);
            return false;
        }
        ctx.log(QStringLiteral("HW_DETECTED: KT-7200 (FW v%1)").arg(*version), LogTag::ok);
        ctx.log(QStringLiteral("✔  v%1 ≥ v%2 — confirmed KT-7200.").arg(*version, MIN_NEW_HW_VERSION), LogTag::ok);
    } else if (port_work_done) {
        ctx.log(QStringLiteral("No GV response after multiple attempts — device may be in DFU or still booting. Continuing."),
             LogTag::warn);
    }

    return true;
}

// Returns false only when the port cannot be opened or DPL cannot be written. After the write,
// every outcome returns true, because a failing port then means the box has left USB.
bool step_enter_dpl(StepContext& ctx, const QString& vcp, const QString& baud) {
    ctx.set_status(QStringLiteral("Switching device into update mode..."));

    const Timings& t = timings();
    SerialLink link;
    try {
        link.open(vcp, parse_baud(baud), t.dpl_read_timeout);
    } catch (const SerialError& error) {
        ctx.log(QStringLiteral("Cannot open %1: %2").arg(vcp, error.message()), LogTag::error, reason::E_PORT_OPEN);
        ctx.set_step(Step::enter_dfu_mode, StepState::error);
        return false;
    }

    // The settle time comes after the open and before input is discarded and DPL is sent.
    settle(t.dpl_settle);
    qint64 written = 0;
    try {
        link.discard_input();
        ctx.log(QStringLiteral("TX: DPL"), LogTag::accent);
        written = link.write(DPL_CMD);
        link.wait_written();
    } catch (const SerialError& error) {
        // The command did not leave the PC, so the box is unchanged: stop here, like a port that would not
        // open, rather than waiting for a DFU device that will never come.
        ctx.log(QStringLiteral("Cannot send DPL to %1: %2").arg(vcp, error.message()), LogTag::error, reason::E_PORT_OPEN);
        ctx.set_step(Step::enter_dfu_mode, StepState::error);
        return false;
    }
    // When this flag is set, the log shows how many of DPL_CMD's bytes the write accepted.
    if (DIAG_DPL_WRITE_BYTES) {
        ctx.log(QStringLiteral("  ser.write returned %1/%2 bytes").arg(written).arg(DPL_CMD.size()), LogTag::dim);
    }

    // From here on the box may leave USB at any moment: that is what DPL asks of it. A port that fails now
    // means the box has gone into its bootloader, not that the step failed; the DFU wait confirms it.
    settle(t.dpl_vcp_check_delay);
    // Only a diagnostic: a PlatformError from listing ports is logged and does not change the
    // step's result.
    if (DIAG_VCP_STATE) {
        try {
            bool present = false;
            for (const PortEntry& port : platform().list_ports()) present = present || port.device == vcp;
            ctx.log(QStringLiteral("  VCP %1 after DPL: %2").arg(vcp, present ? QStringLiteral("present") : QStringLiteral("GONE")),
                 LogTag::dim);
            if (!present) ctx.note_box_left_com_port();
        } catch (const PlatformError& error) {
            ctx.log(QStringLiteral("  VCP probe failed: %1").arg(error.message()), LogTag::warn);
        }
    }

    QByteArray received;
    try {
        // Reads at most 64 bytes within dpl_read_timeout. SerialLink::read keeps the bytes that
        // arrived before a failure, except on a hung call, so received can hold the
        // acknowledgement even when the catch below runs.
        link.read(received, 64);
    } catch (const SerialError& error) {
        ctx.log(QStringLiteral("  Port closed after DPL (%1: %2) — the box has left USB.").arg(error.kind(), error.message()),
             LogTag::dim);
        ctx.note_box_left_com_port();
    }
    link.close();

    // An empty reply is only a warning: the box may have rebooted before answering, and the DFU
    // wait decides.
    if (!received.isEmpty()) {
        const QString text = decode_reply(received);
        ctx.log(QStringLiteral("RX raw: %1").arg(hex_dump(received)), LogTag::dim);
        ctx.log(QStringLiteral("RX text: %1").arg(text), LogTag::dim);
        if (text.contains(DPL_ACK)) {
            ctx.log(QStringLiteral("✔  DPL acknowledged."), LogTag::ok);
            ctx.note_box_left_com_port();
        } else {
            ctx.log(QStringLiteral("Unexpected DPL response (expected '%1').").arg(DPL_ACK), LogTag::warn);
        }
    } else {
        ctx.log(QStringLiteral("No DPL response — device may have rebooted immediately."), LogTag::warn);
    }

    return true;
}

// Returns {false, nullopt} only when every open attempt failed. Otherwise the pair is {true,
// version}, with version empty when GV gave none. SerialErrors from discard, write or read in the
// GV loop are not caught here, so they reach the caller after the destructor closes the port.
std::pair<bool, std::optional<QString>> step_verify_gv(StepContext& ctx, const QString& vcp, const QString& baud) {
    ctx.set_status(QStringLiteral("Verifying firmware version..."));

    const Timings& t = timings();
    SerialLink link;
    QString last_error;
    // Each entry of port_open_attempts is the pause before that try, and the first open that
    // succeeds stops the loop. The delays give the driver time to attach after the reboot. An
    // empty list leaves the link closed with an empty last_error.
    for (const double delay : t.port_open_attempts) {
        if (delay > 0) ctx.sleep(delay);
        ctx.check_abort();
        try {
            link.open(vcp, parse_baud(baud), t.gv_read_timeout);
            break;
        } catch (const SerialError& error) {
            last_error = error.message();
            ctx.log(QStringLiteral("Open %1 attempt failed (driver may still be attaching): %2").arg(vcp, last_error),
                 LogTag::dim);
        }
    }
    if (!link.is_open()) {
        ctx.log(QStringLiteral("Cannot open %1 for GV after %2 attempts: %3")
                 .arg(vcp)
                 .arg(t.port_open_attempts.size())
                 .arg(last_error),
             LogTag::error, reason::E_PORT_OPEN);
        ctx.set_step(Step::firmware_version_check, StepState::error);
        return {false, std::nullopt};
    }

    std::optional<QString> version;
    const qsizetype count = t.gv_attempts.size();
    for (int n = 1; n <= count; ++n) {
        const double delay = t.gv_attempts[n - 1];
        ctx.log(attempt_line(n, count, delay), LogTag::dim);
        // Unlike step 1, the sleep runs for every delay, zero included, before the abort check.
        ctx.sleep(delay);
        ctx.check_abort();
        link.discard_input();
        ctx.log(QStringLiteral("TX: GV"), LogTag::accent);
        link.write(GV_CMD);
        link.wait_written();
        const QByteArray received = listen_window(link, t.gv_read_secs);
        if (received.isEmpty()) {
            ctx.log(QStringLiteral("No response yet."), LogTag::dim);
            continue;
        }
        ctx.log(QStringLiteral("RX raw hex: %1").arg(hex_dump(received)), LogTag::dim);
        const QString text = decode_reply(received);
        for (const QString& line : reply_lines(text)) ctx.log(QStringLiteral("RX text: %1").arg(line), LogTag::dim);
        version = parse_version_report(text);
        if (version) {
            // Only a parsed version is recorded as the firmware after the update; the loop then
            // stops sending GV.
            ctx.set_fw_post(*version);
            ctx.log(QStringLiteral("✔  Firmware version: v%1").arg(*version), LogTag::ok);
            break;
        }
        ctx.log(QStringLiteral("Response received but RV not found."), LogTag::warn);
    }
    // The port is closed before the result is logged, whether or not a version was found.
    link.close();
    if (!version) ctx.log(QStringLiteral("GV did not return a version."), LogTag::warn);

    return {true, version};
}

}  // namespace orvi
