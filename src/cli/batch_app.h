// A production batch from the command line (--all, --ports): one CliApp per box, all on the main thread,
// each with its own controller, session and worker, so one box's failure or a port that stops answering
// touches no other. Their DFU phases pass one gate. Ctrl-C and a closed terminal reach every box; the
// run ends with a summary table and the exit code of the first failing box in the batch's order.
#pragma once

#include "cli/cli_app.h"
#include "session/windows_session_end.h"

#include <QObject>
#include <memory>
#include <vector>

namespace orvi::cli {

class BatchApp final : public QObject {
    Q_OBJECT
public:
    BatchApp(CliOptions options, ConsoleStyle style, QObject* parent = nullptr);
    ~BatchApp() override;

    void start();
    void interrupt();
    void hang_up();
    // The end of the Windows session: every box closes as on a closed terminal (once).
    void end_of_windows_session() { session_end_.end_of_windows_session(); }
    // The batch's watch of the Windows session's end: it holds the block reason while any box is in
    // steps 2 to 5.
    WindowsSessionEnd& windows_session_end() { return session_end_; }
    // Every box's session (to wait for their workers before the process ends).
    std::vector<std::shared_ptr<UpdateSession>> sessions() const;

Q_SIGNALS:
    void finished(int exit_code);

private:
    void box_finished();
    void print_summary();
    int exit_code() const;

    CliOptions options_;
    ConsoleStyle style_;
    ConsolePrinter printer_;
    std::shared_ptr<DfuGate> gate_ = std::make_shared<DfuGate>();
    // Before the boxes: each box's own watch reports its holds here until it is gone.
    WindowsSessionEnd session_end_{[this] { hang_up(); }};
    int boxes_holding_ = 0;
    std::vector<std::unique_ptr<CliApp>> boxes_;
    int finished_ = 0;
    bool done_ = false;
};

// The summary table's text: one row per box (port, serial, result, reason, versions, duration).
QString summary_table(const QList<std::pair<BoxIdentity, RunResult>>& rows);

}  // namespace orvi::cli
