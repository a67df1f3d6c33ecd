// One run of STM32_Programmer_CLI with its output streamed into the session log, progress phrases turned
// into status texts, a watchdog, and the graceful-abort kill.
//
// The run owns its process, its run id and its kill deadline. While its process runs it is the step
// context's active run, so the engine's graceful kill arms this run's deadline and nothing else; the
// output-reading loop honours both deadlines between short waits, so the worker kills its own process and
// a run started later is never killed.
#pragma once

#include "step/step_context.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QProcess;

namespace orvi {

class ProgrammerRun : public KillableRun {
public:
    explicit ProgrammerRun(StepContext& ctx);
    ~ProgrammerRun() override;
    ProgrammerRun(const ProgrammerRun&) = delete;
    ProgrammerRun& operator=(const ProgrammerRun&) = delete;

    // Runs `cmd` (tool path first) to its end: (ok, output). Once per object. A tool that is not an
    // absolute path to an existing file is refused ("Could not launch"); one that will not start throws.
    std::pair<bool, QString> run(const QStringList& cmd);

    void arm_kill(std::chrono::steady_clock::time_point deadline) override;
    qint64 pid() const override;
    // Increases with every run in the process; 0 before this one started.
    quint64 run_id() const;

private:
    // The deadline armed for this run, taken once it has passed.
    bool kill_due(std::chrono::steady_clock::time_point now);

    StepContext& ctx_;
    std::unique_ptr<QProcess> process_;
    mutable std::mutex mutex_;
    quint64 run_id_ = 0;
    qint64 pid_ = 0;
    std::optional<std::chrono::steady_clock::time_point> kill_deadline_;
};

// One run through a ProgrammerRun: what the steps call.
std::pair<bool, QString> run_cli(StepContext& ctx, const QStringList& cmd);

}  // namespace orvi
