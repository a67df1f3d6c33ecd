// One run of an outside tool (a Windows tool or the programmer's short commands): absolute path, argument
// list, no shell, no console window, standard error merged, the null device as input, a time limit,
// output decoded as tool output (tool_output.h) with line breaks normalised to LF. The streaming programmer runner lives in src/dfu.
#pragma once

#include "host/tool_output.h"

#include <QString>
#include <QStringList>
#include <QList>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace orvi {

struct ToolResult {
    enum class Status {
        finished,   // ran to its end (exit_code is valid; crashed when it died by a signal or exception)
        timed_out,  // killed at the time limit
        not_found,  // the program file does not exist
        failed,     // could not be started for another reason (error_kind / error_text)
    };
    Status status = Status::failed;
    // The code the process returned. -1 for a process that died by a signal (Unix), which has none. On
    // Windows every process returns a code, a crash included (an NTSTATUS such as 0xC0000135 from
    // 0x80000000 up, negative here).
    int exit_code = -1;
    bool crashed = false;
    QString output;  // LF line breaks
    ToolTextEncoding encoding = ToolTextEncoding::console;  // what the output was written in
    QString error_kind;
    QString error_text;

    bool ran() const { return status == Status::finished; }
    bool ok() const { return ran() && !crashed && exit_code == 0; }
};

// An exit code as the log shows it: decimal, or hexadecimal from 0x80000000 up (Windows status codes such
// as 0xC0000135 read as nothing in decimal). -1 stays -1: exit(-1) and a death by a signal both give it.
QString exit_code_text(int code);

// A stop for the tool runs of one background job (a look for a DFU device). Stopped from any thread, it
// ends the run in progress on the job's thread at once, killing the tool with everything it started, and
// keeps further runs from starting: such runs end as failed, error kind "Stopped".
class ToolRunStop {
public:
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_.load(); }

private:
    std::atomic<bool> stopped_{false};
};

// While it lives, the tool runs of the thread that made it answer to `stop` (the outer scope's stop again
// afterwards). A run without one waits for its tool up to the tool's time limit.
class ToolRunStopScope {
public:
    explicit ToolRunStopScope(std::shared_ptr<const ToolRunStop> stop);
    ~ToolRunStopScope();
    ToolRunStopScope(const ToolRunStopScope&) = delete;
    ToolRunStopScope& operator=(const ToolRunStopScope&) = delete;

private:
    std::shared_ptr<const ToolRunStop> outer_;
};

// Runs `program` (an absolute path; never looked up through PATH) with `arguments`. Blocks the calling
// thread, which must be a Qt-started thread (the worker, or the UI thread in tests), up to the time limit
// or until the thread's ToolRunStop is stopped.
// `environment` holds variables set (or replaced) for this child only.
using ToolEnvironment = QList<std::pair<QString, QString>>;
ToolResult run_tool(const QString& program, const QStringList& arguments, double timeout_s,
                    const QString& working_dir = {}, const ToolEnvironment& environment = {});

// Decodes a tool's whole output (the console code page, or UTF-16LE when the bytes are UTF-16) and turns
// CR LF and lone CR into LF.
QString decode_tool_output(const QByteArray& bytes);
// Splits decoded or raw text into lines at CR, LF or CR LF.
QStringList split_lines(const QString& text);

}  // namespace orvi
