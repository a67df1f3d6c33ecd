// The console face: one update run from the command line. It finds the box (or takes --port), runs the
// session through the same controller as the windows, prints what it reports, turns Ctrl-C into the abort
// button and a closed terminal into a closed window, and ends with an exit code a script can trust.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_printer.h"
#include "control/session_controller.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace orvi {
class DeviceScan;
}

namespace orvi::cli {

class CliApp final : public QObject {
    Q_OBJECT
public:
    CliApp(CliOptions options, ConsoleStyle style, QObject* parent = nullptr);
    ~CliApp() override;

    std::shared_ptr<UpdateSession> session() const { return controller_.session(); }

    // Begins the run on the main thread; finished() reports its exit code.
    void start();

    // One box of a batch: its lines start with its port, its JSON events carry it, its session passes the
    // batch's DFU gate, and a closed terminal leaves the ending of the process to the batch.
    void join_batch(const BoxIdentity& box, std::shared_ptr<DfuGate> gate);
    // The run's result once finished() went out (or a hang-up ended it).
    const RunResult& last_result() const { return last_result_; }
    const BoxIdentity& box() const { return box_; }

    // The abort button (Ctrl-C) and the window's close (a closed terminal).
    void interrupt();
    void hang_up();
    // The end of the Windows session (logoff, shutdown, restart): the same as a closed terminal. The
    // hidden window's message handler calls it on WM_ENDSESSION; the simulated host's stand-in signal too.
    void end_of_windows_session() { windows_session_end().end_of_windows_session(); }
    // The shutdown block reason held while steps 2 to 5 run, and the watch of the Windows session's end.
    WindowsSessionEnd& windows_session_end() { return controller_.windows_session_end(); }

Q_SIGNALS:
    void finished(int exit_code);

private:
    enum class Phase { idle, scanning, running, done };

    void list_ports();  // cli_ports.cpp
    void find_box();
    void begin_update(const QString& port);
    // --repair (cli_repair.cpp): looks for the one box left in DFU mode, then runs the repair session.
    void find_box_in_dfu();
    void begin_repair(RepairFinding finding, const RepairCheck& check);
    void launch(const SessionSettings& settings);
    void print_session_started(const SessionSettings& settings);
    void print_abort(UpdateSession::AbortKind kind, std::optional<Step> step, int countdown_s);
    void print_abort_pending(bool graceful, std::optional<Step> active_step);
    void show_outcome(const SessionOutcome& outcome);
    // Ends the run without a session: the notice's device status or text is printed by the caller.
    void end_without_session(const QString& result, int exit_code, const QString& reason);
    void end_run(const RunResult& result);
    RunResult no_session_result(const QString& result, int exit_code, const QString& reason) const;

    void append_result_row(const RunResult& result);

    CliOptions options_;
    BoxIdentity box_;
    std::shared_ptr<DfuGate> gate_;
    bool in_batch_ = false;
    RunResult last_result_;
    ConsolePrinter printer_;
    SessionController controller_;
    DeviceScan* scan_ = nullptr;
    QTimer give_up_timer_;
    SessionSettings settings_;
    Phase phase_ = Phase::idle;
    int exit_code_ = EXIT_FAIL;
    // Ctrl-C was taken before the session's first step (diagnostics, integrity check): nothing had been
    // done to the box, and the run is reported as aborted, not failed.
    bool aborted_before_first_step_ = false;
};

}  // namespace orvi::cli
