// The console face: one update run from the command line. It finds the box (or takes --port), runs the
// session on the same engine as the windows, prints what the engine reports, turns Ctrl-C into the abort
// button and a closed terminal into a closed window, and ends with an exit code a script can trust.
#pragma once

#include "cli/cli_options.h"
#include "cli/console_printer.h"
#include "session/repair_check.h"
#include "session/session.h"
#include "session/windows_session_end.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace orvi {
class DeviceScan;
}

namespace orvi::cli {

class CliApp final : public QObject, public SessionView {
    Q_OBJECT
public:
    CliApp(CliOptions options, ConsoleStyle style, QObject* parent = nullptr);
    ~CliApp() override;

    std::shared_ptr<UpdateSession> session() const { return session_; }

    // Begins the run on the main thread; finished() reports its exit code.
    void start();

    // The abort button (Ctrl-C) and the window's close (a closed terminal).
    void interrupt();
    void hang_up();
    // The end of the Windows session (logoff, shutdown, restart): the same as a closed terminal. The
    // hidden window's message handler calls it on WM_ENDSESSION; the simulated host's stand-in signal too.
    void end_of_windows_session();
    // The shutdown block reason held while steps 2 to 5 run, and the watch of the Windows session's end.
    WindowsSessionEnd& windows_session_end() { return windows_session_end_; }

    // SessionView: callable from any thread; each call is posted to the main thread.
    void set_step(int row, StepState state) override;
    void reset_steps() override {}
    void set_status(const QString& message) override;
    void set_customer_main(const QString&, const QString&) override {}
    void set_customer_sub(const QString&) override {}
    void append_screen_log(const QList<ScreenLogSegment>&) override {}
    void append_log_entry(const ScreenLogEntry& entry) override;
    void set_progress(const QString& phase, int percent) override;
    void show_outcome(const SessionOutcome& outcome) override;

Q_SIGNALS:
    void finished(int exit_code);

private:
    enum class Phase { idle, scanning, running, done };

    template <typename Fn>
    void post(Fn&& fn);
    void list_ports();
    void find_box();
    void begin_update(const QString& port);
    // --repair: looks for the one box left in DFU mode (off the main thread), then runs the repair session.
    void find_box_in_dfu();
    void begin_repair(const RepairCheck& check);
    void tick_countdown();
    void end_run(const RunResult& result);
    RunResult no_session_result(const QString& result, int exit_code, const QString& reason) const;

    CliOptions options_;
    ConsolePrinter printer_;
    std::shared_ptr<UpdateSession> session_;
    DeviceScan* scan_ = nullptr;
    QTimer give_up_timer_;
    QTimer countdown_timer_;
    SessionSettings settings_;
    Phase phase_ = Phase::idle;
    int exit_code_ = EXIT_FAIL;
    WindowsSessionEnd windows_session_end_{[this] { hang_up(); }};
};

}  // namespace orvi::cli
