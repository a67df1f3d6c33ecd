// The console's wording of what the session controller reports: the session's start, the abort and its
// countdown, and the run's result.
#include "cli/cli_app.h"

#include "host/config.h"
#include "log/log_file.h"

#include <QDir>
#include <QJsonObject>

namespace orvi::cli {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

void CliApp::print_session_started(const SessionSettings& settings) {
    printer_.session_started(
        {{QStringLiteral("mode"), QString::fromLatin1(UI_MODE_CLI)},
         {QStringLiteral("repair"), settings.repair.has_value()},
         // A repair may run without a port: the record's, when there is one.
         {QStringLiteral("port"),
          settings.repair && settings.vcp.isEmpty() ? QJsonValue() : QJsonValue(settings.vcp)},
         {QStringLiteral("firmware"), native(settings.bin_file)},
         {QStringLiteral("programmer"), native(settings.cli)},
         {QStringLiteral("address"), settings.addr},
         {QStringLiteral("baud"), settings.baud.toInt()},
         {QStringLiteral("log_file"), native(log_file())}});
}

void CliApp::print_abort(UpdateSession::AbortKind kind, std::optional<Step> step, int countdown_s) {
    if (kind == UpdateSession::AbortKind::graceful) {
        printer_.abort(QStringLiteral("graceful"), step_number(step), countdown_s,
                       QStringLiteral("Finishing up current process..."));
    } else {
        if (!step) aborted_before_first_step_ = true;
        printer_.abort(QStringLiteral("immediate"), step_number(step), std::nullopt, QStringLiteral("Aborting..."));
    }
}

void CliApp::print_abort_pending(bool graceful, std::optional<Step> active_step) {
    // A second Ctrl-C must not strand the box: the programmer is never killed before its grace window.
    printer_.abort(QStringLiteral("waiting"), step_number(active_step), std::nullopt,
                   graceful ? QStringLiteral("⏳  Still finishing the current step so the box is not left stranded — "
                                             "waiting for it to end. Do not power off the box.")
                            : QStringLiteral("⏳  Aborting — waiting for the running step to reach its next check."));
}

void CliApp::show_outcome(const SessionOutcome& outcome) {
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
    // The engine ends an immediate abort as FAIL with no reason (the log keeps that); a Ctrl-C before the
    // first step changed nothing on the box, and a script is told it was aborted, as in the search for
    // the box before it.
    if (!outcome.ok && !outcome.aborted && aborted_before_first_step_ && (r.reason.isEmpty() || r.reason == QLatin1String("-"))) {
        r.result = QStringLiteral("ABORTED");
        r.exit_code = EXIT_ABORTED;
        r.reason = QStringLiteral("user_abort");
    }
    end_run(r);
}

RunResult CliApp::no_session_result(const QString& result, int exit_code, const QString& reason) const {
    RunResult r;
    r.result = result;
    r.exit_code = exit_code;
    r.reason = reason;
    r.step = QStringLiteral("-");
    r.log_file = native(log_file());
    return r;
}

}  // namespace orvi::cli
