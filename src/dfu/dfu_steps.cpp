// Steps 3 to 5 of the update: they work on the box while it sits in its DFU bootloader. Step 3 carries
// most of the field diagnostics, since a box that never showed up in DFU mode is the hardest failure to
// explain afterwards.
#include "dfu/dfu_detection.h"
#include "dfu/dfu_driver.h"
#include "dfu/programmer.h"
#include "dfu/programmer_run.h"
#include "host/background_run.h"
#include "host/config.h"
#include "host/platform.h"
#include "host/timings.h"
#include "dfu/dfu_steps.h"
#include "log/diagnostics.h"

#include <chrono>
#include <functional>
#include <list>
#include <thread>

namespace orvi {

namespace {

// A pause the abort button must not cut short: the box is mid-way through a USB change.
void settle(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A limit as shown to the user: 20.0 -> "20".
QString seconds_text(double seconds) { return QString::number(seconds); }

// The DFU wait's USB snapshots, collected on threads of their own so that their tool runs (pnputil,
// PowerShell, wmic: seconds on a real PC) do not hold up the polls for the device. Each is logged, header
// and block, in the order it was taken and before anything the step logs after it, so the log reads as
// if they had run in line.
class PendingSnapshots {
public:
    explicit PendingSnapshots(StepContext& ctx) : ctx_(ctx) {}
    void add(QString header, std::function<QString()> collect) {
        entries_.emplace_back(QStringList{std::move(header)}, [collect = std::move(collect)] { return QStringList{collect()}; });
    }
    // Several snapshots from one collection (one tool run): a header and a block each, in this order.
    void add(QStringList headers, std::function<QStringList()> collect) {
        entries_.emplace_back(std::move(headers), std::move(collect));
    }
    // Waits for each in turn (each tool run keeps its own limit) and logs it.
    void log_all() {
        for (Entry& entry : entries_) {
            const QStringList blocks = entry.run.take();
            for (qsizetype i = 0; i < entry.headers.size(); ++i) {
                ctx_.log(entry.headers.at(i), LogTag::dim);
                ctx_.log_block(blocks.value(i));
            }
        }
        entries_.clear();
    }

private:
    struct Entry {
        Entry(QStringList h, std::function<QStringList()> collect) : headers(std::move(h)), run(std::move(collect)) {}
        QStringList headers;
        BackgroundRun<QStringList> run;
    };
    StepContext& ctx_;
    std::list<Entry> entries_;
};

}  // namespace

namespace {

constexpr quint16 DFU_VID_ID = 0x0483;
constexpr quint16 DFU_PID_ID = 0xdf11;

// Is a DFU device at `location` present now? nullopt when the platform cannot tell.
std::optional<bool> dfu_device_at(const QString& location) {
    try {
        const auto devices = platform().usb_devices(DFU_VID_ID, DFU_PID_ID);
        if (!devices) return std::nullopt;
        for (const UsbDevice& device : *devices) {
            if (device.location == location) return true;
        }
        return false;
    } catch (const PlatformError&) {
        return false;  // a failed listing shows nothing; the next poll asks again
    }
}

// Pairs the box with the DFU device just seen, where the platform lists the present DFU devices.
void pair_seen_device(StepContext& ctx, DfuTarget& target) {
    const BoxIdentity& box = target.box;
    std::optional<QList<UsbDevice>> present;
    try {
        present = platform().usb_devices(DFU_VID_ID, DFU_PID_ID);
    } catch (const PlatformError& error) {
        target.pairing = DfuPairing{std::nullopt, QStringLiteral("the USB device list failed (%1)").arg(error.message())};
        ctx.log(QStringLiteral("  DFU device not paired: %1.").arg(target.pairing->doubt), LogTag::warn);
        return;
    }
    if (!present) return;  // no such query here: the programmer addresses the first DFU device, as ever
    const DfuPairing pairing = pair_dfu_device(box, *present);
    target.pairing = pairing;
    if (pairing.certain()) {
        target.serial = pairing.device->serial;
        ctx.log(QStringLiteral("  DFU device paired by USB location %1: serial %2%3")
                    .arg(pairing.device->location, pairing.device->serial,
                         box.serial.isEmpty() || box.serial == pairing.device->serial
                             ? QString()
                             : QStringLiteral(" (the COM port reported %1)").arg(box.serial)),
                LogTag::dim);
    } else {
        ctx.log(QStringLiteral("  DFU device not paired: %1.").arg(pairing.doubt), LogTag::warn);
    }
}

}  // namespace

bool step_wait_for_dfu(StepContext& ctx, const QString& cli, const QString& vcp, DfuTarget* target) {
    const double limit = timings().dfu_wait_timeout;
    const QString limit_text = seconds_text(limit);
    ctx.set_status(QStringLiteral("Switching device into update mode... (this takes up to %1 seconds)").arg(limit_text));

    PendingSnapshots snapshots(ctx);
    DfuWaitCallbacks callbacks;
    if (target && target->wait_at_location && !target->box.location.isEmpty() &&
        dfu_device_at(target->box.location).has_value()) {
        callbacks.present = [location = target->box.location] { return dfu_device_at(location).value_or(false); };
    }
    callbacks.progress = [&ctx, limit_text, &snapshots](int e) {
        snapshots.log_all();
        ctx.log(QStringLiteral("  Waiting for DFU... %1s").arg(e), LogTag::dim);
        ctx.set_status(QStringLiteral("Switching device into update mode... %1s of %2s").arg(e).arg(limit_text));
    };
    if (DIAG_VCP_STATE) {
        callbacks.vcp_to_track = vcp;
        callbacks.vcp_state = [&ctx, vcp](int tick, bool present) {
            ctx.log(QStringLiteral("  [t=%1s] VCP %2: %3")
                     .arg(tick)
                     .arg(vcp, present ? QStringLiteral("present") : QStringLiteral("GONE")),
                 LogTag::dim);
        };
    }
    if (DIAG_DFU_USB_SNAPSHOTS && DIAG_DFU_USB_FULL_SNAPSHOTS) {
        // The two snapshots read the same device list: one pnputil run gives both.
        callbacks.usb_snapshot = [&snapshots](int tick) {
            snapshots.add(QStringList{QStringLiteral("  [t=%1s] USB topology snapshot (STM-filtered):").arg(tick),
                                      QStringLiteral("  [t=%1s] USB topology snapshot (all USB devices):").arg(tick)},
                          [] {
                              const auto [filtered, full] = diag_usb_snapshots_both();
                              return QStringList{filtered, full};
                          });
        };
    } else if (DIAG_DFU_USB_SNAPSHOTS) {
        callbacks.usb_snapshot = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] USB topology snapshot (STM-filtered):").arg(tick), &diag_usb_snapshot);
        };
    } else if (DIAG_DFU_USB_FULL_SNAPSHOTS) {
        callbacks.full_snapshot = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] USB topology snapshot (all USB devices):").arg(tick),
                          &diag_usb_snapshot_full);
        };
    }
    if (DIAG_DFU_PROBE_VERBOSE) {
        callbacks.verbose_probe = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] DFU detection probe (all methods):").arg(tick), [] {
                QStringList lines;
                for (const auto& [name, result] : diag_dfu_probe_all()) {
                    lines << QStringLiteral("    %1: %2").arg(name.leftJustified(11), result);
                }
                return lines.join(QLatin1Char('\n'));
            });
        };
    }

    // A graceful abort lets the wait go on: the box must not be left stranded in DFU mode.
    const bool appeared = wait_for_dfu(limit, [&ctx] { return ctx.abort_requested(); }, callbacks, timings().snapshot_interval);
    // The device's settling time runs from the moment it was seen, also while the snapshots still finish.
    const auto seen_at = std::chrono::steady_clock::now();
    snapshots.log_all();
    if (!appeared) {
        ctx.check_abort();
        ctx.log(QStringLiteral("DFU device not detected."), LogTag::error, reason::E_DFU_NOT_FOUND);
        ctx.set_step(Step::wait_for_dfu_device, StepState::error);
        return false;
    }
    ctx.log(QStringLiteral("✔  DFU device detected."), LogTag::ok);
    ctx.note_box_left_com_port();
    if (DIAG_DFU_DETECTION_LOG) {
        if (const auto method = dfu_last_successful_method()) {
            ctx.log(QStringLiteral("  detected via: %1").arg(*method), LogTag::dim);
        }
    }
    if (target) pair_seen_device(ctx, *target);

    settle(timings().dfu_settle - std::chrono::duration<double>(std::chrono::steady_clock::now() - seen_at).count());
    ctx.log(QStringLiteral("Testing DFU driver communication..."), LogTag::dim);
    if (!dfu_driver_installed(cli)) {
        ctx.log(QStringLiteral("DFU driver not installed — attempting silent install..."), LogTag::warn);
        ctx.set_status(QStringLiteral("Installing USB driver (admin permission required)..."));
        ctx.report_status(StatusKind::installing_driver);
        const auto [ok, message] = install_dfu_driver();
        ctx.log(QStringLiteral("Driver install: %1").arg(message), ok ? LogTag::ok : LogTag::error);
        if (ok) {
            ctx.log(QStringLiteral("Waiting for device to re-enumerate with new driver..."), LogTag::dim);
            settle(timings().driver_reenumerate);
            if (!dfu_present()) {
                ctx.log(QStringLiteral("DFU device lost after driver install — try re-running the update."), LogTag::error,
                     reason::E_DFU_DRIVER_INSTALL);
                ctx.set_step(Step::wait_for_dfu_device, StepState::error);
                return false;
            }
            ctx.log(QStringLiteral("✔  DFU device ready with driver."), LogTag::ok);
            ctx.set_status(QStringLiteral("Programming firmware — please wait..."));
            ctx.report_status(StatusKind::driver_installed);
        } else {
            // The step still passes: programming will report the real failure.
            ctx.log(QStringLiteral("Driver install failed. Programming will likely fail."), LogTag::warn);
            ctx.log(QStringLiteral("Try running this application as Administrator, or"), LogTag::warn);
            ctx.log(QStringLiteral("install STM32CubeProgrammer to get the driver."), LogTag::warn);
        }
    } else {
        ctx.log(QStringLiteral("✔  DFU driver present."), LogTag::ok);
    }
    return true;
}

bool step_program_firmware(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& addr,
                           const QString& dfu_serial) {
    ctx.set_status(QStringLiteral("Programming firmware — please wait..."));
    const QStringList cmd = cli_program_command(cli, bin_file, addr, dfu_serial);
    ctx.log(QStringLiteral("CMD: %1").arg(cmd.join(QLatin1Char(' '))), LogTag::dim);
    const auto [ok, output] = run_cli(ctx, cmd);
    if (!ok) {
        ctx.set_step(Step::program, StepState::error);
        // After a watchdog time-out E_CLI_TIMEOUT stays the session's reason.
        ctx.log(QStringLiteral("Programming FAILED."), LogTag::error,
             ctx.last_error_code() ? QString() : reason::E_PROG_FAILED);
        ctx.log(QStringLiteral("If the error says 'Target device not found', the DFU"), LogTag::warn);
        ctx.log(QStringLiteral("driver may need to be installed. Try running as"), LogTag::warn);
        ctx.log(QStringLiteral("Administrator or install STM32CubeProgrammer."), LogTag::warn);
        return false;
    }
    ctx.log(QStringLiteral("Programming complete."), LogTag::ok);
    return true;
}

bool step_reset_device(StepContext& ctx, const QString& cli, const QString& addr, const QString& dfu_serial) {
    ctx.set_status(QStringLiteral("Resetting device..."));
    ctx.log(QStringLiteral("Sending go command (-g)..."), LogTag::accent);
    const QStringList go = cli_go_command(cli, addr, dfu_serial);
    ctx.log(QStringLiteral("CMD: %1").arg(go.join(QLatin1Char(' '))), LogTag::dim);
    if (run_cli(ctx, go).first) {
        ctx.log(QStringLiteral("✔  Go command accepted."), LogTag::ok);
    } else {
        ctx.log(QStringLiteral("-g failed, trying -rst..."), LogTag::warn);
        if (run_cli(ctx, cli_reset_command(cli, dfu_serial)).first) {
            ctx.log(QStringLiteral("✔  Reset via -rst."), LogTag::ok);
        } else {
            // The box may have left DFU on its own; step 6 tells.
            ctx.log(QStringLiteral("Both -g and -rst failed — device may have exited DFU already. Continuing."),
                 LogTag::warn);
        }
    }
    return true;
}

}  // namespace orvi
