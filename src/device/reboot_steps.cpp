// Step 6: the box's COM port coming back after the go command. An update expects it under the name it
// had before DPL; a repair takes the record's port or else the one new STM port. Both poll through
// wait_for_port.
#include "device/ports.h"
#include "device/serial_steps.h"
#include "host/timings.h"

#include <chrono>
#include <thread>

namespace orvi {

namespace {

// A pause the abort button must not cut short: the box's port has only just come back.
void settle(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

bool step_wait_for_vcp_reboot(StepContext& ctx, const QString& vcp) {
    ctx.set_status(QStringLiteral("Waiting for device to reboot..."));
    // The box is expected back under the port name it had before DPL.
    const bool back = wait_for_vcp(vcp, timings().vcp_wait_timeout, [&ctx] { return ctx.abort_requested(); },
                                   [&ctx](int e) {
                                       ctx.log(QStringLiteral("  Waiting for VCP... %1s").arg(e), LogTag::dim);
                                       ctx.set_status(QStringLiteral("Waiting for device... %1s").arg(e));
                                   });
    if (!back) {
        ctx.check_abort();
        ctx.log(QStringLiteral("%1 did not re-enumerate.").arg(vcp), LogTag::warn);
        ctx.set_step(Step::wait_for_reboot, StepState::error);
        return false;
    }
    ctx.log(QStringLiteral("✔  %1 is back.").arg(vcp), LogTag::ok);
    ctx.note_box_back();
    settle(timings().vcp_back_settle);
    return true;
}

std::optional<QString> step_wait_for_repaired_box(StepContext& ctx, const QString& vcp, const QStringList& baseline) {
    ctx.set_status(QStringLiteral("Waiting for device to reboot..."));
    if (vcp.isEmpty()) {
        ctx.log(QStringLiteral("No COM port recorded: waiting for a new STM port."), LogTag::dim);
    }

    // The record's port, or else exactly one STM port not in the baseline: with two new ones, neither is
    // known to be the box.
    const auto pick = [&vcp, &baseline](const QList<PortEntry>& ports) -> std::optional<QString> {
        QStringList appeared;
        for (const auto& [device, description] : stm_ports_of(ports)) {
            if (!vcp.isEmpty() && device == vcp) return vcp;
            if (!baseline.contains(device)) appeared << device;
        }
        if (appeared.size() == 1) return appeared.first();
        return std::nullopt;
    };
    const std::optional<QString> found = wait_for_port(
        timings().vcp_wait_timeout, [&ctx] { return ctx.abort_requested(); },
        [&ctx](int tick) {
            ctx.log(QStringLiteral("  Waiting for VCP... %1s").arg(tick), LogTag::dim);
            ctx.set_status(QStringLiteral("Waiting for device... %1s").arg(tick));
        },
        pick);
    if (!found) {
        ctx.check_abort();
        ctx.log(vcp.isEmpty() ? QStringLiteral("No STM port appeared after the go command.")
                           : QStringLiteral("%1 did not re-enumerate.").arg(vcp),
             LogTag::warn);
        ctx.set_step(Step::wait_for_reboot, StepState::error);
        return std::nullopt;
    }
    if (*found == vcp) {
        ctx.log(QStringLiteral("✔  %1 is back.").arg(vcp), LogTag::ok);
    } else if (vcp.isEmpty()) {
        ctx.log(QStringLiteral("✔  The box is back on %1.").arg(*found), LogTag::ok);
    } else {
        ctx.log(QStringLiteral("✔  The box is back on %1 (%2 did not return; %1 appeared after the go command).")
                 .arg(*found, vcp),
             LogTag::ok);
    }
    ctx.note_box_back();
    std::this_thread::sleep_for(std::chrono::duration<double>(timings().vcp_back_settle));
    return found;
}

}  // namespace orvi
