// The log of one session, buffered until a flush writes it to the file, and what its result line reports:
// the versions read before and after, the reason code, the customer's failure texts and the port a record
// of a box left in DFU mode would name. One lock guards all of it: the closing lines read the facts they
// report under it, and nothing the worker logs slips in after them.
#pragma once

#include "session/session_view.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace orvi {

struct DfuRecord;

class SessionLog {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A new session: the last one's facts are forgotten, and so are lines buffered before this one (the
    // auto-scan's probe history belongs to no session); `start_line` opens the buffer.
    void open(const QString& start_line);
    // What is known before the worker starts, so that a window closed at once still has it: the port a
    // record would name and, for a repair, the version its record read before.
    void note_launch(const QString& record_port, const std::optional<QString>& fw_pre);
    bool running() const;
    // Set when the window's close handler has written the closing lines: the program is ending, and what
    // the abandoned worker still logs would land after the session's end line. Reset by open().
    bool closed() const;

    // Appends an entry unless the log was closed. `error_code`, when given, becomes the session's reason.
    void append(const QString& entry, const QString& error_code = {});
    // Writes the buffered entries to the log file; entries that could not be written stay for the next flush.
    void flush();
    QStringList entries() const;

    // Appends the result and session end lines unless the session was already closed; true if it did.
    // `step`: the step running (0 = none). `window_closing`: the window's close handler is ending the log.
    // `summary`, when given, receives what the lines said.
    bool append_closing_lines(const QString& result, const QString& reason, int step, bool check_running,
                              bool window_closing, SessionOutcome* summary);

    std::optional<QString> fw_pre() const;
    std::optional<QString> fw_post() const;
    std::optional<QString> last_error_code() const;
    std::optional<std::pair<QString, QString>> customer_fail_msg() const;
    void set_fw_pre(const QString& version);
    void set_fw_post(const QString& version);
    void set_customer_fail_msg(const QString& main, const QString& sub);
    // The chain has ended: the version step 7 read stands as fw_post unless one was noted. Returns the
    // reason code so far.
    std::optional<QString> settle(const std::optional<QString>& fw_version);
    // The port and the version read before, for a record of the box left in DFU mode.
    void fill_record(DfuRecord& record) const;
    // Tests: durations are measured from `when`.
    void set_start(TimePoint when);

private:
    int duration_seconds() const;  // callers hold mutex_

    mutable std::mutex mutex_;
    QStringList buffer_;
    std::mutex flush_mutex_;  // keeps concurrent flushes in buffer order
    bool running_ = false;
    bool closed_ = false;
    std::optional<TimePoint> start_;
    std::optional<QString> fw_pre_;
    std::optional<QString> fw_post_;
    std::optional<QString> last_error_code_;
    std::optional<std::pair<QString, QString>> customer_fail_msg_;
    QString record_port_;
};

}  // namespace orvi
