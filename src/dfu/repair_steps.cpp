// The two places where a repair differs from an update on the DFU side: the box announced nothing about
// itself, so programming waits for proof that exactly one STM32 device is in DFU mode; and the box may
// come back on a COM port of another name than the record's.
#include "device/ports.h"
#include "dfu/dfu_census.h"
#include "dfu/dfu_detection.h"
#include "host/timings.h"
#include "session/session.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace orvi {

bool UpdateSession::_check_single_dfu_device() {
    const std::optional<int> count = dfu_device_count();
    if (count && *count == 1) {
        _log(QStringLiteral("✔  Exactly one STM32 device in DFU mode."), LogTag::ok);
        return true;
    }
    _log(count ? QStringLiteral("Repair refused: %1 STM32 devices are in DFU mode; only the Orvi box may be.").arg(*count)
               : QStringLiteral("Repair refused: the number of STM32 devices in DFU mode cannot be established."),
         LogTag::error, reason::E_DFU_NOT_SINGLE);
    _log(QStringLiteral("Nothing was programmed. Disconnect every other device in DFU mode and try again."), LogTag::warn);
    _set_step(Step::wait_for_dfu_device, StepState::error);
    return false;
}

std::optional<QString> UpdateSession::_step_wait_for_repaired_box(const QString& vcp, const QStringList& baseline) {
    _set_status(QStringLiteral("Waiting for device to reboot..."));
    if (vcp.isEmpty()) {
        _log(QStringLiteral("No COM port recorded: waiting for a new STM port."), LogTag::dim);
    }

    const double start = detection_now();
    const double limit = timings().vcp_wait_timeout;
    int last_tick = -1;
    std::optional<QString> found;
    while (!found) {
        const double elapsed = detection_now() - start;
        if (elapsed > limit || _abort) break;
        const int tick = static_cast<int>(std::floor(elapsed));
        if (tick != last_tick) {
            _log(QStringLiteral("  Waiting for VCP... %1s").arg(tick), LogTag::dim);
            _set_status(QStringLiteral("Waiting for device... %1s").arg(tick));
            last_tick = tick;
        }
        try {
            QStringList appeared;
            bool named_back = false;
            for (const auto& [device, description] : stm_ports()) {
                if (!vcp.isEmpty() && device == vcp) named_back = true;
                if (!baseline.contains(device)) appeared << device;
            }
            if (named_back) {
                found = vcp;
            } else if (appeared.size() == 1) {
                // Only one new port can be taken for the box: with two, neither is known to be it.
                found = appeared.first();
            }
        } catch (const std::exception&) {
            // Not listed this pass.
        }
        if (!found) std::this_thread::sleep_for(std::chrono::duration<double>(timings().wait_poll_interval));
    }
    if (!found) {
        _check_abort();
        _log(vcp.isEmpty() ? QStringLiteral("No STM port appeared after the go command.")
                           : QStringLiteral("%1 did not re-enumerate.").arg(vcp),
             LogTag::warn);
        _set_step(Step::wait_for_reboot, StepState::error);
        return std::nullopt;
    }
    if (*found == vcp) {
        _log(QStringLiteral("✔  %1 is back.").arg(vcp), LogTag::ok);
    } else if (vcp.isEmpty()) {
        _log(QStringLiteral("✔  The box is back on %1.").arg(*found), LogTag::ok);
    } else {
        _log(QStringLiteral("✔  The box is back on %1 (%2 did not return; %1 appeared after the go command).")
                 .arg(*found, vcp),
             LogTag::ok);
    }
    note_box_back();
    std::this_thread::sleep_for(std::chrono::duration<double>(timings().vcp_back_settle));
    return found;
}

}  // namespace orvi
