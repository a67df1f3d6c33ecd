#include "cli/cli_app.h"

#include "cli/console_setup.h"
#include "cli/pc_check.h"
#include "cli/results_file.h"
#include "cli/start_checks.h"
#include "host/config.h"
#include "host/platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/device_scan.h"
#include "session/scan_link.h"
#include "session/signal_bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

namespace orvi::cli {

namespace {

// The device status with which the scan refuses several boxes (the customer window's text).
const QString SEVERAL_BOXES_STATUS = QStringLiteral("⚠  More than one Orvi box detected");

bool running_as_administrator() {
    try {
        // Only Windows has the rights the DFU driver's installation needs.
        return !platform().is_windows() || platform().is_admin();
    } catch (const PlatformError&) {
        return false;
    }
}

}  // namespace

CliApp::CliApp(CliOptions options, ConsoleStyle style, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printer_(style, stdout),
      controller_(QString::fromLatin1(UI_MODE_CLI), [this] { hang_up(); }) {
    SessionController* c = &controller_;
    connect(c, &SessionController::starting, this, &CliApp::print_session_started);
    connect(c, &SessionController::step_changed, this, [this](int row, StepState state) { printer_.step(row, state); });
    connect(c, &SessionController::status_changed, this, [this](const QString& text) { printer_.status(text); });
    connect(c, &SessionController::log_entry_appended, this,
            [this](const ScreenLogEntry& entry) { printer_.log_entry(entry); });
    connect(c, &SessionController::progress_changed, this,
            [this](const QString& phase, int percent) { printer_.progress(phase, percent); });
    connect(c, &SessionController::session_ended, this, &CliApp::show_outcome);
    connect(c, &SessionController::abort_started, this, &CliApp::print_abort);
    connect(c, &SessionController::abort_pending, this, &CliApp::print_abort_pending);
    connect(c, &SessionController::countdown_ticked, this, [this](int remaining) {
        if (phase_ == Phase::running) printer_.countdown(remaining);
    });
    connect(&c->repair_look(), &RepairLook::looked, this, [this](RepairFinding finding, const RepairCheck& check) {
        if (phase_ == Phase::scanning) begin_repair(finding, check);
    });
    give_up_timer_.setSingleShot(true);
}

CliApp::~CliApp() {
    delete scan_;  // waits for a running probe
}

void CliApp::start() {
    if (options_.check_pc) {
        Q_EMIT finished(run_pc_check(options_.programmer, stdout));
        return;
    }
    if (options_.support_file) {
        Q_EMIT finished(run_support_file(options_.support_path, options_.programmer, stdout));
        return;
    }
    if (options_.list) {
        list_ports();
        return;
    }
    // The command line starts without elevation (scripts must be able to run it); an update or a repair
    // installs the DFU driver when the box needs it, so it does not begin without administrator rights.
    if (needs_administrator(options_) && !running_as_administrator()) {
        printer_.notice(QStringLiteral("Cannot start: an update needs administrator rights. "
                                       "Run this from an elevated console (\"Run as administrator\")."));
        end_run(no_session_result(QStringLiteral("FAIL"), EXIT_NOT_ADMIN, QStringLiteral("not_admin")));
        return;
    }
    settings_ = SessionController::with_defaults(
        {options_.programmer, options_.firmware, options_.address, options_.baud, QString(), std::nullopt});
    // The port is checked when the box is known; everything else is checked before a port is touched.
    const QStringList errors = start_problems(options_, settings_);
    if (!errors.isEmpty()) {
        for (const QString& error : errors) printer_.notice(QStringLiteral("Cannot start: ") + error);
        end_run(no_session_result(QStringLiteral("USAGE"), EXIT_USAGE, QStringLiteral("cannot_start")));
        return;
    }
    if (options_.repair) {
        find_box_in_dfu();
    } else if (!options_.port.isEmpty()) {
        // A port that is not there would only fail at step 2, after the box's version was read: refused
        // before anything starts.
        const PortLookup lookup = look_up_port(options_.port);
        if (!lookup.device) {
            printer_.notice(lookup.problem);
            end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_port")));
            return;
        }
        begin_update(*lookup.device);
    } else {
        find_box();
    }
}

void CliApp::find_box() {
    phase_ = Phase::scanning;
    scan_ = new DeviceScan(session());
    connect(scan_, &DeviceScan::device_status, this, [this](const QString& main, const QString& sub, DeviceStatusKind) {
        // The window's refusal asks the user to unplug boxes and wait; the command line ends instead and
        // words its own (below).
        if (main == SEVERAL_BOXES_STATUS) return;
        printer_.device_status(main, sub);
    });
    connect(scan_, &DeviceScan::port_accepted, this, [this](const QString& device, const QString& description, bool via_probe) {
        give_up_timer_.stop();
        printer_.port_found(device, description, via_probe);
        begin_update(device);
    });
    connect(scan_, &DeviceScan::several_boxes, this, [this](const QStringList& devices) {
        // A script cannot unplug boxes: refuse at once instead of waiting for a single one.
        scan_->close();
        printer_.device_status(SEVERAL_BOXES_STATUS,
                               QStringLiteral("Disconnect all but one and run again, or choose one with --port. "
                                              "(Detected: %1)")
                                   .arg(devices.join(QStringLiteral(", "))));
        end_without_session(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("several_boxes"));
    });
    connect(scan_, &DeviceScan::gave_up, this,
            [this] { end_without_session(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_box")); });
    // The window keeps probing a USB-serial adapter that never answers; a script must not wait forever.
    // The same minute ends it here, whatever the scan is doing.
    connect(&give_up_timer_, &QTimer::timeout, this, [this] {
        if (phase_ != Phase::scanning) return;
        scan_->close();
        printer_.device_status(QStringLiteral("✘  Device not found"),
                               QStringLiteral("No port answered as an Orvi box within %1 s.").arg(timings().scan_timeout_s));
        scan_->wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
        end_without_session(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_box"));
    });
    give_up_timer_.start(static_cast<int>(timings().scan_timeout_s * 1000) + timings().scan_interval_ms);
    scan_->start();
}

void CliApp::join_batch(const BoxIdentity& box, std::shared_ptr<DfuGate> gate) {
    box_ = box;
    gate_ = std::move(gate);
    in_batch_ = true;
    printer_.set_box(box.port, box.location, box.serial);
}

void CliApp::begin_update(const QString& port) {
    if (scan_) scan_->stop();
    SessionSettings settings = settings_;
    settings.vcp = port;
    if (!in_batch_) {
        try {
            box_ = box_identity_of(port, platform().list_ports());
        } catch (const PlatformError&) {
            box_ = {port, QString(), QString()};  // the session looks again
        }
    }
    settings.usb_location = box_.location;
    settings.usb_serial = box_.serial;
    settings.dfu_gate = gate_;
    launch(settings);
}

void CliApp::append_result_row(const RunResult& result) {
    if (options_.results.isEmpty() || result.result == QLatin1String("USAGE")) return;
    ResultRow row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = station_name();
    row.port = box_.port;
    row.location = box_.location;
    row.serial = box_.serial;
    row.fw_before = result.fw_pre;
    row.fw_after = result.fw_post;
    row.result = result.result;
    row.reason = result.reason;
    row.duration_s = result.duration_s;
    row.log_file = result.log_file;
    QString error;
    if (!append_results(options_.results, {row}, &error)) {
        printer_.notice(QStringLiteral("Could not append to the results file %1: %2").arg(options_.results, error));
    }
}

void CliApp::launch(const SessionSettings& settings) {
    phase_ = Phase::running;
    controller_.launch(settings);
}

void CliApp::interrupt() {
    switch (phase_) {
    case Phase::idle:
    case Phase::scanning:
        if (scan_) scan_->close();
        give_up_timer_.stop();
        controller_.repair_look().drop_pending();
        session()->log(QStringLiteral("Stopped by user before the update started."), LogTag::warn);
        if (scan_) scan_->wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
        end_without_session(QStringLiteral("ABORTED"), EXIT_ABORTED, QStringLiteral("user_abort"));
        return;
    case Phase::done:
        return;
    case Phase::running:
        controller_.request_abort();
        return;
    }
}

void CliApp::hang_up() {
    if (phase_ == Phase::done) return;
    give_up_timer_.stop();
    // The process ends below without destructors: a look for a box in DFU mode ends first, its tool with it.
    controller_.repair_look().end();
    if (scan_) scan_->close();
    // The window's close handler: exactly one ABORTED result for a running session, whoever of this and
    // the worker gets there first; the worker is then abandoned, as when the window closes.
    const std::optional<SessionOutcome> closed = controller_.close();
    if (!closed && phase_ == Phase::running) {
        // The session ended just before the hang-up: its own result is on its way; report that one.
        session()->wait_for_worker(2000);
        QCoreApplication::sendPostedEvents(&controller_, QEvent::MetaCall);
        if (phase_ == Phase::done && in_batch_) return;
        if (phase_ == Phase::done) {
            SignalBridge::hangup_handled();
            exit_now(exit_code_);
        }
    }
    RunResult result = no_session_result(QStringLiteral("ABORTED"), EXIT_ABORTED, QStringLiteral("window_closed"));
    if (closed) {
        result.step = closed->step;
        result.fw_pre = closed->fw_pre;
        result.fw_post = closed->fw_post;
        result.duration_s = closed->duration_s;
    }
    phase_ = Phase::done;
    last_result_ = result;
    append_result_row(result);
    printer_.result(result);  // the terminal may be gone: best effort
    if (in_batch_) return;  // the batch ends the process once every box has closed
    SignalBridge::hangup_handled();
    exit_now(EXIT_ABORTED);
}

void CliApp::end_without_session(const QString& result, int exit_code, const QString& reason) {
    session()->flush_log();
    end_run(no_session_result(result, exit_code, reason));
}

void CliApp::end_run(const RunResult& result) {
    if (phase_ == Phase::done) return;
    // What the engine reported before this moment (a log line written just now, a scan's last words) is
    // still on its way to the main thread: shown first, so the result is the last thing printed.
    QCoreApplication::sendPostedEvents(&controller_, QEvent::MetaCall);
    if (phase_ == Phase::done) return;
    phase_ = Phase::done;
    exit_code_ = result.exit_code;
    last_result_ = result;
    give_up_timer_.stop();
    append_result_row(result);
    printer_.result(result);
    Q_EMIT finished(result.exit_code);
}

}  // namespace orvi::cli
