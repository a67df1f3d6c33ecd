// The programmer runner: one run of STM32_Programmer_CLI with its output streamed into the session log,
// progress phrases turned into status texts, a watchdog, and the graceful-abort kill.
//
// Both time limits are deadlines that this loop checks between short waits for output, so the worker
// kills its own process and a kill can only ever reach the run it was armed for.
#include "dfu/programmer.h"
#include "host/platform.h"
#include "host/timings.h"
#include "host/tool_output.h"
#include "session/session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <stdexcept>

namespace orvi {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Longest single wait for output: the deadlines are honoured within about this much.
constexpr int READ_SLICE_MS = 50;

}  // namespace

std::pair<bool, QString> UpdateSession::_run_cli(const QStringList& cmd) {
    const QString path = cmd.value(0);
    // Only an absolute path to an existing file runs: a bare name would be looked up through PATH.
    if (path.isEmpty() || QDir::isRelativePath(path) || !QFileInfo(path).isFile()) {
        _log(QStringLiteral("Could not launch: %1").arg(path), LogTag::error);
        return {false, QString()};
    }

    std::unique_ptr<QProcess> process = platform().new_process();
    process->start(path, cmd.mid(1), QIODevice::ReadOnly);
    if (!process->waitForStarted(10000)) {
        const QString error = process->errorString();
        kill_process(*process);
        process->waitForFinished(1000);
        throw std::runtime_error(QStringLiteral("could not start %1: %2").arg(path, error).toStdString());
    }

    quint64 run_id = 0;
    {
        std::lock_guard lock(_proc_mutex);
        run_id = ++_active_run_id;
        _active_proc = process.get();
        _active_proc_pid = process->processId();
    }
    // Runs on every way out, a failed read included: the handle and any pending graceful kill go away
    // with the run, so neither can reach a later process.
    struct RunEnd {
        UpdateSession& session;
        QProcess& process;
        bool released = false;
        void release() {
            if (released) return;
            released = true;
            if (process.state() != QProcess::NotRunning) {
                kill_process(process);
                process.waitForFinished(5000);
            }
            std::lock_guard lock(session._proc_mutex);
            session._graceful_kill_timer.reset();
            session._active_proc = nullptr;
            session._active_proc_pid = 0;
        }
        ~RunEnd() { release(); }
    } run_end{*this, *process};

    const double limit = timings().cli_timeout_s;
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
                _set_status(*status);
                const auto percent = cli_percent_of(line);
                if (percent && tracker.last_phase()) _set_progress(*tracker.last_phase(), percent->toInt());
            }
        }
        _log(QStringLiteral("  %1").arg(line), classify_cli_line(line.toLower()));
    };
    const auto drain = [&] {
        const QByteArray bytes = process->readAll();
        if (bytes.isEmpty()) return;
        for (const QString& line : splitter.feed(decoder.decode(bytes))) handle_line(line);
    };

    QElapsedTimer slice;
    while (process->state() != QProcess::NotRunning) {
        slice.start();
        const bool ready = process->waitForReadyRead(READ_SLICE_MS);
        drain();
        if (!ready && process->state() != QProcess::NotRunning && slice.elapsed() < READ_SLICE_MS / 2) {
            // The output channel is closed but the process lives on: wait without spinning.
            process->waitForFinished(READ_SLICE_MS);
        }
        const auto now = Clock::now();
        if (!timed_out && !graceful_killed && now >= watchdog) {
            timed_out = true;
            kill_process(*process);
        }
        if (!timed_out && !graceful_killed) {
            std::optional<qint64> kill_pid;
            {
                std::lock_guard lock(_proc_mutex);
                if (_graceful_kill_timer && _graceful_kill_timer->run_id == run_id &&
                    now >= _graceful_kill_timer->deadline) {
                    kill_pid = _active_proc_pid;
                    _graceful_kill_timer.reset();
                }
            }
            if (kill_pid && process->state() != QProcess::NotRunning) {
                graceful_killed = true;
                kill_process(*process);
                _log(QStringLiteral("Graceful-abort grace window elapsed; killed STM32_Programmer_CLI (PID %1).")
                         .arg(*kill_pid),
                     LogTag::error);
            }
        }
    }
    drain();
    for (const QString& line : splitter.feed(decoder.finish())) handle_line(line);
    handle_line(splitter.finish());
    run_end.release();

    const bool exited_cleanly = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (timed_out) {
        const QString limit_text = QString::number(limit, 'f', 0);
        _log(QStringLiteral("CLI exceeded %1s — process killed. Command: %2").arg(limit_text, path), LogTag::error,
             reason::E_CLI_TIMEOUT);
        output.append(QStringLiteral("[TIMEOUT after %1s]").arg(limit_text));
        return {false, output.join(QLatin1Char('\n'))};
    }
    return {exited_cleanly, output.join(QLatin1Char('\n'))};
}

}  // namespace orvi
