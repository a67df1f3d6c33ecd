#include "cli/cli_app.h"

#include "cli/console_setup.h"
#include "cli/pc_check.h"
#include "session/signal_bridge.h"

#include "host/config.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/thread_handoff.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/device_scan.h"
#include "session/scan_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QThread>
#include <cstdio>

namespace orvi::cli {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

CliApp::CliApp(CliOptions options, ConsoleStyle style, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printer_(style, stdout),
      session_(std::make_shared<UpdateSession>(QString::fromLatin1(UI_MODE_CLI))) {
    session_->attach_view(this);
    countdown_timer_.setSingleShot(true);
    connect(&countdown_timer_, &QTimer::timeout, this, &CliApp::tick_countdown);
    give_up_timer_.setSingleShot(true);
}

CliApp::~CliApp() {
    // From here on the worker's view calls go nowhere; it may still be running, holding the engine.
    session_->detach_view();
    delete scan_;  // waits for a running probe
}

template <typename Fn>
void CliApp::post(Fn&& fn) {
    QMetaObject::invokeMethod(this, handed_over(std::forward<Fn>(fn)), Qt::QueuedConnection);
}

void CliApp::start() {
    if (options_.check_pc) {
        Q_EMIT finished(run_pc_check(options_.programmer, stdout));
        return;
    }
    if (options_.list) {
        list_ports();
        return;
    }
    settings_.cli = options_.programmer.isEmpty() ? find_cube_cli() : options_.programmer;
    settings_.bin_file = options_.firmware.isEmpty() ? find_bundled_fw() : options_.firmware;
    settings_.addr = options_.address.isEmpty() ? FLASH_ADDR : options_.address;
    settings_.baud = options_.baud.isEmpty() ? BAUD : options_.baud;
    // The port is checked when the box is known; everything else is checked before a port is touched.
    SessionSettings check = settings_;
    check.vcp = QStringLiteral("-");
    const QStringList errors = UpdateSession::_validate(check);
    if (!errors.isEmpty()) {
        for (const QString& error : errors) printer_.notice(QStringLiteral("Cannot start: ") + error);
        end_run(no_session_result(QStringLiteral("USAGE"), EXIT_USAGE, QStringLiteral("cannot_start")));
        return;
    }
    if (options_.repair) {
        find_box_in_dfu();
    } else if (!options_.port.isEmpty()) {
        begin_update(options_.port);
    } else {
        find_box();
    }
}

void CliApp::list_ports() {
    QList<PortEntry> ports;
    try {
        ports = sorted_ports(platform().list_ports());
    } catch (const std::exception& error) {
        printer_.notice(QStringLiteral("Port enumeration failed: %1").arg(QString::fromLocal8Bit(error.what())));
        Q_EMIT finished(EXIT_FAIL);
        return;
    }
    const QList<PortPair> boxes = stm_ports_of(ports);
    const QList<PortPair> probed = unknown_serial_ports_of(ports);
    const auto listed_in = [](const QList<PortPair>& list, const QString& device) {
        for (const auto& pair : list) {
            if (pair.first == device) return true;
        }
        return false;
    };
    QList<ListedPort> listed;
    for (const PortEntry& entry : ports) {
        const QString kind = listed_in(boxes, entry.device)    ? QStringLiteral("box")
                             : listed_in(probed, entry.device) ? QStringLiteral("probe")
                                                               : QStringLiteral("other");
        listed.append({entry, kind});
    }
    printer_.port_list(listed);
    Q_EMIT finished(EXIT_PASS);
}

void CliApp::find_box() {
    phase_ = Phase::scanning;
    scan_ = new DeviceScan(session_);
    connect(scan_, &DeviceScan::device_status, this,
            [this](const QString& main, const QString& sub, const QString&) { printer_.device_status(main, sub); });
    connect(scan_, &DeviceScan::port_accepted, this, [this](const QString& device, const QString& description, bool via_probe) {
        give_up_timer_.stop();
        printer_.port_found(device, description, via_probe);
        begin_update(device);
    });
    connect(scan_, &DeviceScan::several_boxes, this, [this](const QStringList&) {
        // A script cannot unplug boxes: refuse at once instead of waiting for a single one.
        scan_->close();
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("several_boxes")));
    });
    connect(scan_, &DeviceScan::gave_up, this, [this] {
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_box")));
    });
    // The window keeps probing a USB-serial adapter that never answers; a script must not wait forever.
    // The same minute ends it here, whatever the scan is doing.
    connect(&give_up_timer_, &QTimer::timeout, this, [this] {
        if (phase_ != Phase::scanning) return;
        scan_->close();
        printer_.device_status(QStringLiteral("✘  Device not found"),
                               QStringLiteral("No port answered as an Orvi box within %1 s.").arg(timings().scan_timeout_s));
        scan_->wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_box")));
    });
    give_up_timer_.start(static_cast<int>(timings().scan_timeout_s * 1000) + timings().scan_interval_ms);
    scan_->start();
}

void CliApp::begin_update(const QString& port) {
    if (scan_) scan_->stop();
    settings_.vcp = port_device(port);
    phase_ = Phase::running;
    session_->begin_session();
    printer_.session_started({{QStringLiteral("mode"), QString::fromLatin1(UI_MODE_CLI)},
                              {QStringLiteral("repair"), false},
                              {QStringLiteral("port"), settings_.vcp},
                              {QStringLiteral("firmware"), native(settings_.bin_file)},
                              {QStringLiteral("programmer"), native(settings_.cli)},
                              {QStringLiteral("address"), settings_.addr},
                              {QStringLiteral("baud"), settings_.baud.toInt()},
                              {QStringLiteral("log_file"), native(log_file())}});
    session_->launch_worker(settings_);
}

void CliApp::find_box_in_dfu() {
    phase_ = Phase::scanning;
    // A box on its COM port is updated, not repaired: it still runs its firmware.
    QList<PortPair> boxes;
    try {
        boxes = stm_ports();
    } catch (const std::exception&) {
    }
    if (!boxes.isEmpty()) {
        printer_.notice(QStringLiteral("A box is on its COM port (%1): it is not in DFU mode. Run without --repair to "
                                       "update it.")
                            .arg(boxes.first().first));
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("box_on_com_port")));
        return;
    }
    printer_.device_status(QStringLiteral("⏳  Looking for a box left in DFU mode..."), QString());
    auto check = std::make_shared<RepairCheck>();
    // The result crosses to this thread through Qt's queued "finished" signal, whose locks ThreadSanitizer
    // cannot see: the hand-over is described to it.
    QThread* thread = QThread::create([check] {
        *check = check_for_repair();
        handoff_release(check.get());
    });
    thread->setObjectName(QStringLiteral("repair-check"));
    connect(thread, &QThread::finished, this, [this, check, thread] {
        handoff_acquire(check.get());
        thread->deleteLater();
        if (phase_ == Phase::scanning) begin_repair(*check);
    });
    thread->start();
}

void CliApp::begin_repair(const RepairCheck& check) {
    if (!check.record_problem.isEmpty()) {
        session_->_log(QStringLiteral("Record of a box left in DFU mode ignored: %1").arg(check.record_problem),
                       LogTag::warn);
    }
    switch (check.verdict) {
    case RepairVerdict::no_dfu_device:
        printer_.device_status(QStringLiteral("✘  No device in DFU mode found"), QString());
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_dfu_device")));
        return;
    case RepairVerdict::several_devices:
        // With two devices in DFU mode the wrong one could be programmed: never.
        printer_.device_status(QStringLiteral("⚠  More than one device in update mode"),
                               QStringLiteral("Disconnect every device in update mode except the Orvi box, then run "
                                              "again."));
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("several_dfu_devices")));
        return;
    case RepairVerdict::no_record:
        if (!options_.yes) {
            // Every STM32 in its bootloader looks the same over USB: without a record this may not be a box.
            printer_.notice(QStringLiteral("A device in DFU mode was found, but no record says an Orvi box was left "
                                           "there. Any STM32 device in DFU mode would be programmed; run again "
                                           "with --repair --yes to program it anyway."));
            session_->_flush_log();
            end_run(no_session_result(QStringLiteral("USAGE"), EXIT_USAGE, QStringLiteral("no_record")));
            return;
        }
        break;
    case RepairVerdict::offer:
        break;
    }
    SessionSettings s = settings_;
    s.repair = SessionSettings::Repair{check.record};
    s.vcp = check.record ? check.record->port : QString();
    phase_ = Phase::running;
    session_->begin_session();
    printer_.session_started({{QStringLiteral("mode"), QString::fromLatin1(UI_MODE_CLI)},
                              {QStringLiteral("repair"), true},
                              {QStringLiteral("port"), s.vcp.isEmpty() ? QJsonValue() : QJsonValue(s.vcp)},
                              {QStringLiteral("firmware"), native(s.bin_file)},
                              {QStringLiteral("programmer"), native(s.cli)},
                              {QStringLiteral("address"), s.addr},
                              {QStringLiteral("baud"), s.baud.toInt()},
                              {QStringLiteral("log_file"), native(log_file())}});
    session_->launch_worker(s);
}

void CliApp::interrupt() {
    switch (phase_) {
    case Phase::idle:
    case Phase::scanning:
        if (scan_) scan_->close();
        give_up_timer_.stop();
        session_->_log(QStringLiteral("Stopped by user before the update started."), LogTag::warn);
        if (scan_) scan_->wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
        session_->_flush_log();
        end_run(no_session_result(QStringLiteral("ABORTED"), EXIT_ABORTED, QStringLiteral("user_abort")));
        return;
    case Phase::done:
        return;
    case Phase::running:
        break;
    }
    if (session_->graceful_abort_requested()) {
        // A second Ctrl-C must not strand the box: the programmer is never killed before its grace window.
        printer_.abort(QStringLiteral("waiting"), step_number(session_->active_step()), std::nullopt,
                       QStringLiteral("⏳  Still finishing the current step so the box is not left stranded — "
                                      "waiting for it to end. Do not power off the box."));
        return;
    }
    if (session_->abort_requested()) {
        printer_.abort(QStringLiteral("waiting"), step_number(session_->active_step()), std::nullopt,
                       QStringLiteral("⏳  Aborting — waiting for the running step to reach its next check."));
        return;
    }
    std::optional<Step> step;
    const auto kind = session_->request_abort(&step);
    if (kind == UpdateSession::AbortKind::graceful && step) {
        const int countdown = graceful_abort_countdown_s(*step);
        printer_.abort(QStringLiteral("graceful"), step_number(step), countdown,
                       QStringLiteral("Finishing up current process..."));
        session_->_abort_countdown_remaining = countdown;
        tick_countdown();
        if (step_info(*step).abort.kills_programmer) session_->_schedule_graceful_kill();
    } else if (kind == UpdateSession::AbortKind::immediate) {
        printer_.abort(QStringLiteral("immediate"), step_number(step), std::nullopt, QStringLiteral("Aborting..."));
    }
}

void CliApp::tick_countdown() {
    int rem = session_->_abort_countdown_remaining.load();
    if (rem < 0 || phase_ != Phase::running) return;
    printer_.countdown(rem);
    // The session's end may have stopped the countdown meanwhile; never bring it back.
    if (!session_->_abort_countdown_remaining.compare_exchange_strong(rem, rem - 1 < 0 ? -1 : rem - 1)) return;
    if (rem - 1 >= 0) countdown_timer_.start(timings().abort_tick_ms);
}

void CliApp::hang_up() {
    if (phase_ == Phase::done) return;
    give_up_timer_.stop();
    countdown_timer_.stop();
    if (scan_) scan_->close();
    // The window's close handler: exactly one ABORTED result for a running session, whoever of this and
    // the worker gets there first; the worker is then abandoned, as when the window closes.
    const std::optional<SessionOutcome> closed = session_->_on_close();
    if (!closed && phase_ == Phase::running) {
        // The session ended just before the hang-up: its own result is on its way; report that one.
        session_->wait_for_worker(2000);
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (phase_ == Phase::done) {
            windows_session_end_.session_ended();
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
    printer_.result(result);  // the terminal may be gone: best effort
    windows_session_end_.session_ended();
    SignalBridge::hangup_handled();
    exit_now(EXIT_ABORTED);
}

void CliApp::end_of_windows_session() { windows_session_end_.end_of_windows_session(); }

RunResult CliApp::no_session_result(const QString& result, int exit_code, const QString& reason) const {
    RunResult r;
    r.result = result;
    r.exit_code = exit_code;
    r.reason = reason;
    r.step = QStringLiteral("-");
    r.log_file = native(log_file());
    return r;
}

void CliApp::end_run(const RunResult& result) {
    if (phase_ == Phase::done) return;
    phase_ = Phase::done;
    exit_code_ = result.exit_code;
    give_up_timer_.stop();
    countdown_timer_.stop();
    windows_session_end_.session_ended();
    printer_.result(result);
    Q_EMIT finished(result.exit_code);
}

// ---- SessionView: posted to the main thread ----------------------------------------------------------------

void CliApp::set_step(int row, StepState state) {
    post([this, row, state] {
        // The block reason first: whoever reads the step's line may rely on it being held.
        windows_session_end_.step_changed(row + 1, state);
        printer_.step(row, state);
    });
}

void CliApp::set_status(const QString& message) {
    post([this, message] { printer_.status(message); });
}

void CliApp::append_log_entry(const ScreenLogEntry& entry) {
    post([this, entry] { printer_.log_entry(entry); });
}

void CliApp::set_progress(const QString& phase, int percent) {
    post([this, phase, percent] { printer_.progress(phase, percent); });
}

void CliApp::show_outcome(const SessionOutcome& outcome) {
    post([this, outcome] {
        if (phase_ == Phase::done) return;
        RunResult r;
        r.result = outcome.result;
        r.exit_code = outcome.ok ? EXIT_PASS : outcome.aborted ? EXIT_ABORTED : EXIT_FAIL;
        r.reason = outcome.reason;
        r.step = outcome.step;
        r.fw_pre = outcome.fw_pre;
        r.fw_post = outcome.fw_post;
        r.duration_s = outcome.duration_s;
        r.log_file = native(log_file());
        end_run(r);
    });
}

}  // namespace orvi::cli
