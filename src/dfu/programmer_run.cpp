/*
 * Runs one tool command to its end on the calling thread. It reads the merged output in short
 * slices and turns it into lines for the log, the status text and the progress bar. The process is
 * killed when the watchdog or an armed kill deadline passes. The object joins the context as its
 * active run only after the process has started, so arm_kill, pid and run_id (all guarded by the
 * mutex) reach this run alone. RunEnd undoes that and kills a still-running process on every way
 * out.
 */
#include "dfu/programmer_run.h"

#include "dfu/programmer.h"
#include "host/platform.h"
#include "host/timings.h"
#include "host/tool_output.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <atomic>
#include <stdexcept>

namespace orvi {

namespace {

using Clock = std::chrono::steady_clock;

// Converts a fractional second count to the clock's tick type, so 1.5 gives a point 1.5 s after
// now; duration_cast truncates anything finer than one tick.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Longest single wait for output: the deadlines are honoured within about this much.
constexpr int READ_SLICE_MS = 50;

// Shared by every ProgrammerRun in the process; run() pre-increments it, so the first id is 1 and
// 0 stays free for a run that never started.
std::atomic<quint64> last_run_id{0};

}  // namespace

ProgrammerRun::ProgrammerRun(StepContext& ctx) : ctx_(ctx) {}

ProgrammerRun::~ProgrammerRun() = default;

void ProgrammerRun::arm_kill(Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    kill_deadline_ = deadline;
}

qint64 ProgrammerRun::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

quint64 ProgrammerRun::run_id() const {
    std::lock_guard lock(mutex_);
    return run_id_;
}

bool ProgrammerRun::kill_due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // False while nothing is armed or the deadline lies ahead; once it has passed, the deadline is
    // cleared, so one armed deadline answers true exactly once.
    if (!kill_deadline_ || now < *kill_deadline_) return false;
    kill_deadline_.reset();
    return true;
}

std::pair<bool, QString> run_cli(StepContext& ctx, const QStringList& cmd) {
    // The run object lives only for this call, so each call gets a fresh process, id and deadline.
    ProgrammerRun run(ctx);
    return run.run(cmd);
}

std::pair<bool, QString> ProgrammerRun::run(const QStringList& cmd) {
    const QString path = cmd.value(0);
    // Only an absolute path to an existing file runs: a bare name would be looked up through PATH.
    if (path.isEmpty() || QDir::isRelativePath(path) || !QFileInfo(path).isFile()) {
        ctx_.log(QStringLiteral("Could not launch: %1").arg(path), LogTag::error);
        return {false, QString()};
    }

    // Held by the object rather than the stack, so exitStatus and exitCode can still be read after
    // RunEnd has released the run.
    process_ = platform().new_process();
    QProcess* process = process_.get();
    process->start(path, cmd.mid(1), QIODevice::ReadOnly);
    // A start that does not succeed within 10 s becomes an exception rather than a false result,
    // so the caller gets no output text for it.
    if (!process->waitForStarted(10000)) {
        const QString error = process->errorString();
        kill_process(*process);
        process->waitForFinished(1000);
        throw std::runtime_error(QStringLiteral("could not start %1: %2").arg(path, error).toStdString());
    }

    {
        std::lock_guard lock(mutex_);
        // Id and pid are set only after a successful start, so a throw above leaves run_id() at 0.
        run_id_ = ++last_run_id;
        pid_ = process->processId();
    }
    // Runs on every way out, a failed read included: the process ends and the run leaves the context,
    // so no graceful kill can reach it afterwards.
    struct RunEnd {
        ProgrammerRun& run;
        QProcess& process;
        bool released = false;
        void release() {
            if (released) return;
            released = true;
            if (process.state() != QProcess::NotRunning) {
                kill_process(process);
                process.waitForFinished(5000);
            }
            // The deadline is cleared after leaving the context, so one armed just before
            // deregistration does not outlive the run.
            run.ctx_.set_active_run(nullptr);
            std::lock_guard lock(run.mutex_);
            run.kill_deadline_.reset();
        }
        ~RunEnd() { release(); }
    } run_end{*this, *process};
    // Registered only once RunEnd exists, so every exit from here on deregisters it.
    ctx_.set_active_run(this);

    const double limit = timings().cli_timeout_s;
    // Measured from after the start wait: with cli_timeout_s of 120, the watchdog fires 120 s
    // after the process began.
    const auto watchdog = deadline_after(limit);
    bool timed_out = false;
    bool graceful_killed = false;

    ToolOutputDecoder decoder;
    LineSplitter splitter;
    CliStatusTracker tracker;
    QString last_status;
    QStringList output;

    const auto handle_line = [&](const QString& raw) {
        QString line = raw;
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        if (line.isEmpty()) return;
        output.append(line);
        if (const auto status = tracker.feed(line)) {
            // The same status again changes nothing on screen; not posting it keeps a flood of
            // identical progress lines from filling the UI queue.
            if (*status != last_status) {
                last_status = *status;
                ctx_.set_status(*status);
                const auto percent = cli_percent_of(line);
                // Progress is posted only when the line carries a percentage and the tracker has
                // seen a phase; otherwise only the status text changes.
                if (percent && tracker.last_phase()) ctx_.set_progress(*tracker.last_phase(), percent->toInt());
            }
        }
        // Every non-empty line is logged, repeated statuses included, indented by two spaces and
        // tagged by its lower-cased text.
        ctx_.log(QStringLiteral("  %1").arg(line), classify_cli_line(line.toLower()));
    };
    const auto drain = [&] {
        const QByteArray bytes = process->readAll();
        if (bytes.isEmpty()) return;
        // The decoder and splitter hold partial characters and an unfinished line between calls,
        // so a line split across two reads is handled once, whole.
        for (const QString& line : splitter.feed(decoder.decode(bytes))) handle_line(line);
    };

    QElapsedTimer slice;
    while (process->state() != QProcess::NotRunning) {
        slice.start();
        const bool ready = process->waitForReadyRead(READ_SLICE_MS);
        drain();
        // With READ_SLICE_MS at 50, a false return in under 25 ms cannot be the timeout; the wait
        // failed at once.
        if (!ready && process->state() != QProcess::NotRunning && slice.elapsed() < READ_SLICE_MS / 2) {
            // The output channel is closed but the process lives on: wait without spinning.
            process->waitForFinished(READ_SLICE_MS);
        }
        const auto now = Clock::now();
        // The two flags make each kind of kill fire at most once; after either, the loop only
        // waits for the process to end.
        if (!timed_out && !graceful_killed && now >= watchdog) {
            timed_out = true;
            kill_process(*process);
        }
        // Short-circuit order matters: kill_due runs before the state check, so a passed deadline
        // is consumed even when the process has already stopped.
        if (!timed_out && !graceful_killed && kill_due(now) && process->state() != QProcess::NotRunning) {
            graceful_killed = true;
            kill_process(*process);
            ctx_.log(QStringLiteral("Graceful-abort grace window elapsed; killed STM32_Programmer_CLI (PID %1).").arg(pid()),
                     LogTag::error);
        }
    }
    // Reads whatever arrived between the last wait and the exit; the next two lines flush the
    // decoder's and splitter's held tail, so a final line without a newline still counts.
    drain();
    for (const QString& line : splitter.feed(decoder.finish())) handle_line(line);
    handle_line(splitter.finish());
    // Released here so that the context no longer names this run while the result is logged; the
    // destructor then finds it released and does nothing.
    run_end.release();

    // A crash or a nonzero exit code counts as failure, and a killed process does not end as a
    // normal exit, so a graceful kill also returns false.
    const bool exited_cleanly = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (timed_out) {
        // Printed with no decimals, so a limit of 90.4 reads as 90.
        const QString limit_text = QString::number(limit, 'f', 0);
        ctx_.log(QStringLiteral("CLI exceeded %1s — process killed. Command: %2").arg(limit_text, path), LogTag::error,
             reason::E_CLI_TIMEOUT);
        output.append(QStringLiteral("[TIMEOUT after %1s]").arg(limit_text));
        return {false, output.join(QLatin1Char('\n'))};
    }
    return {exited_cleanly, output.join(QLatin1Char('\n'))};
}

}  // namespace orvi
