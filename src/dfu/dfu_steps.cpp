// Steps 3 to 6 of the update: they work on the box while it sits in its DFU bootloader. Step 3 carries
// most of the field diagnostics, since a box that never showed up in DFU mode is the hardest failure to
// explain afterwards.
#include "dfu/dfu_detection.h"
#include "dfu/dfu_driver.h"
#include "dfu/programmer.h"
#include "host/background_run.h"
#include "host/config.h"
#include "host/palette.h"
#include "host/timings.h"
#include "log/diagnostics.h"
#include "session/session.h"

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
    explicit PendingSnapshots(UpdateSession& session) : session_(session) {}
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
                session_._log(entry.headers.at(i), LogTag::dim);
                session_._log_block(blocks.value(i));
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
    UpdateSession& session_;
    std::list<Entry> entries_;
};

}  // namespace

bool UpdateSession::_step_wait_for_dfu(const QString& cli, const QString& vcp) {
    const double limit = timings().dfu_wait_timeout;
    const QString limit_text = seconds_text(limit);
    _set_status(QStringLiteral("Switching device into update mode... (this takes up to %1 seconds)").arg(limit_text));

    PendingSnapshots snapshots(*this);
    DfuWaitCallbacks callbacks;
    callbacks.progress = [this, limit_text, &snapshots](int e) {
        snapshots.log_all();
        _log(QStringLiteral("  Waiting for DFU... %1s").arg(e), LogTag::dim);
        _set_status(QStringLiteral("Switching device into update mode... %1s of %2s").arg(e).arg(limit_text));
    };
    if (DIAG_VCP_STATE) {
        callbacks.vcp_to_track = vcp;
        callbacks.vcp_state = [this, vcp](int tick, bool present) {
            _log(QStringLiteral("  [t=%1s] VCP %2: %3")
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
                              const auto [filtered, full] = _diag_usb_snapshots_both();
                              return QStringList{filtered, full};
                          });
        };
    } else if (DIAG_DFU_USB_SNAPSHOTS) {
        callbacks.usb_snapshot = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] USB topology snapshot (STM-filtered):").arg(tick), &_diag_usb_snapshot);
        };
    } else if (DIAG_DFU_USB_FULL_SNAPSHOTS) {
        callbacks.full_snapshot = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] USB topology snapshot (all USB devices):").arg(tick),
                          &_diag_usb_snapshot_full);
        };
    }
    if (DIAG_DFU_PROBE_VERBOSE) {
        callbacks.verbose_probe = [&snapshots](int tick) {
            snapshots.add(QStringLiteral("  [t=%1s] DFU detection probe (all methods):").arg(tick), [] {
                QStringList lines;
                for (const auto& [name, result] : _diag_dfu_probe_all()) {
                    lines << QStringLiteral("    %1: %2").arg(name.leftJustified(11), result);
                }
                return lines.join(QLatin1Char('\n'));
            });
        };
    }

    // A graceful abort lets the wait go on: the box must not be left stranded in DFU mode.
    const bool appeared = wait_for_dfu(limit, [this] { return _abort.load(); }, callbacks, timings().snapshot_interval);
    // The device's settling time runs from the moment it was seen, also while the snapshots still finish.
    const auto seen_at = std::chrono::steady_clock::now();
    snapshots.log_all();
    if (!appeared) {
        _check_abort();
        _log(QStringLiteral("DFU device not detected."), LogTag::error, reason::E_DFU_NOT_FOUND);
        _set_step(Step::wait_for_dfu_device, StepState::error);
        return false;
    }
    _log(QStringLiteral("✔  DFU device detected."), LogTag::ok);
    note_box_left_com_port();
    if (DIAG_DFU_DETECTION_LOG) {
        if (const auto method = dfu_last_successful_method()) {
            _log(QStringLiteral("  detected via: %1").arg(*method), LogTag::dim);
        }
    }

    settle(timings().dfu_settle - std::chrono::duration<double>(std::chrono::steady_clock::now() - seen_at).count());
    _log(QStringLiteral("Testing DFU driver communication..."), LogTag::dim);
    if (!dfu_driver_installed(cli)) {
        _log(QStringLiteral("DFU driver not installed — attempting silent install..."), LogTag::warn);
        _set_status(QStringLiteral("Installing USB driver (admin permission required)..."));
        if (!developer_mode()) {
            _set_customer_main(QStringLiteral("Installing USB driver…"), palette::WARNING);
            _set_customer_sub(QStringLiteral("Windows may ask for administrator permission. Please click Yes if prompted."));
        }
        const auto [ok, message] = install_dfu_driver();
        _log(QStringLiteral("Driver install: %1").arg(message), ok ? LogTag::ok : LogTag::error);
        if (ok) {
            _log(QStringLiteral("Waiting for device to re-enumerate with new driver..."), LogTag::dim);
            settle(timings().driver_reenumerate);
            if (!dfu_present()) {
                _log(QStringLiteral("DFU device lost after driver install — try re-running the update."), LogTag::error,
                     reason::E_DFU_DRIVER_INSTALL);
                _set_step(Step::wait_for_dfu_device, StepState::error);
                return false;
            }
            _log(QStringLiteral("✔  DFU device ready with driver."), LogTag::ok);
            _set_status(QStringLiteral("Programming firmware — please wait..."));
            if (!developer_mode()) {
                _set_customer_main(QStringLiteral("Updating firmware…"), palette::ACCENT2);
                _set_customer_sub(QString());
            }
        } else {
            // The step still passes: programming will report the real failure.
            _log(QStringLiteral("Driver install failed. Programming will likely fail."), LogTag::warn);
            _log(QStringLiteral("Try running this application as Administrator, or"), LogTag::warn);
            _log(QStringLiteral("install STM32CubeProgrammer to get the driver."), LogTag::warn);
        }
    } else {
        _log(QStringLiteral("✔  DFU driver present."), LogTag::ok);
    }
    return true;
}

bool UpdateSession::_step_program_firmware(const QString& cli, const QString& bin_file, const QString& addr) {
    _set_status(QStringLiteral("Programming firmware — please wait..."));
    const QStringList cmd = cli_program_command(cli, bin_file, addr);
    _log(QStringLiteral("CMD: %1").arg(cmd.join(QLatin1Char(' '))), LogTag::dim);
    const auto [ok, output] = _run_cli(cmd);
    if (!ok) {
        _set_step(Step::program, StepState::error);
        // After a watchdog time-out E_CLI_TIMEOUT stays the session's reason.
        _log(QStringLiteral("Programming FAILED."), LogTag::error,
             last_error_code() ? QString() : reason::E_PROG_FAILED);
        _log(QStringLiteral("If the error says 'Target device not found', the DFU"), LogTag::warn);
        _log(QStringLiteral("driver may need to be installed. Try running as"), LogTag::warn);
        _log(QStringLiteral("Administrator or install STM32CubeProgrammer."), LogTag::warn);
        return false;
    }
    _log(QStringLiteral("Programming complete."), LogTag::ok);
    return true;
}

bool UpdateSession::_step_reset_device(const QString& cli, const QString& addr) {
    _set_status(QStringLiteral("Resetting device..."));
    _log(QStringLiteral("Sending go command (-g)..."), LogTag::accent);
    const QStringList go = cli_go_command(cli, addr);
    _log(QStringLiteral("CMD: %1").arg(go.join(QLatin1Char(' '))), LogTag::dim);
    if (_run_cli(go).first) {
        _log(QStringLiteral("✔  Go command accepted."), LogTag::ok);
    } else {
        _log(QStringLiteral("-g failed, trying -rst..."), LogTag::warn);
        if (_run_cli(cli_reset_command(cli)).first) {
            _log(QStringLiteral("✔  Reset via -rst."), LogTag::ok);
        } else {
            // The box may have left DFU on its own; step 6 tells.
            _log(QStringLiteral("Both -g and -rst failed — device may have exited DFU already. Continuing."),
                 LogTag::warn);
        }
    }
    return true;
}

bool UpdateSession::_step_wait_for_vcp_reboot(const QString& vcp) {
    _set_status(QStringLiteral("Waiting for device to reboot..."));
    // The box is expected back under the port name it had before DPL.
    const bool back = wait_for_vcp(vcp, timings().vcp_wait_timeout, [this] { return _abort.load(); },
                                   [this](int e) {
                                       _log(QStringLiteral("  Waiting for VCP... %1s").arg(e), LogTag::dim);
                                       _set_status(QStringLiteral("Waiting for device... %1s").arg(e));
                                   });
    if (!back) {
        _check_abort();
        _log(QStringLiteral("%1 did not re-enumerate.").arg(vcp), LogTag::warn);
        _set_step(Step::wait_for_reboot, StepState::error);
        return false;
    }
    _log(QStringLiteral("✔  %1 is back.").arg(vcp), LogTag::ok);
    note_box_back();
    settle(timings().vcp_back_settle);
    return true;
}

}  // namespace orvi
