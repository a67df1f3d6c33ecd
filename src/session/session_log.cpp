/*
 * Keeps one session's log lines and the facts its result line reports, all under mutex_. open
 * starts a session, append and the setters fill it as it runs, and append_closing_lines ends it.
 * flush may run at any time: it takes the buffer out, writes it, and puts it back when the write
 * fails.
 */
#include "session/session_log.h"

#include "log/log_file.h"
#include "session/dfu_record.h"

#include <QTime>

namespace orvi {

void SessionLog::open(const QString& start_line) {
    std::lock_guard lock(mutex_);
    customer_fail_msg_.reset();
    start_ = std::chrono::steady_clock::now();
    fw_pre_.reset();
    fw_post_.reset();
    last_error_code_.reset();
    record_port_.clear();
    // running_ lets the closing lines be written again, and clearing closed_ lets appends land
    // again after a window-closing end.
    running_ = true;
    closed_ = false;
    // Lines buffered before this session are dropped, so the start line comes first.
    buffer_.clear();
    buffer_.append(start_line);
}

void SessionLog::note_launch(const QString& record_port, const std::optional<QString>& fw_pre) {
    std::lock_guard lock(mutex_);
    record_port_ = record_port;
    // A nullopt leaves fw_pre_ as it was, which after open() is unset.
    if (fw_pre) fw_pre_ = fw_pre;
}

bool SessionLog::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool SessionLog::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void SessionLog::append(const QString& entry, const QString& error_code) {
    std::lock_guard lock(mutex_);
    // Once closed, both the entry and its error code are dropped.
    if (closed_) return;
    // Each later non-empty code replaces the last, so the reason is the most recent one logged.
    if (!error_code.isEmpty()) last_error_code_ = error_code;
    buffer_.append(entry);
}

void SessionLog::flush() {
    // Held across the file write, so a second flush waits its turn; mutex_ is held only for the
    // swap, so logging goes on while the file is written.
    std::lock_guard flush_lock(flush_mutex_);
    QStringList taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(buffer_);
    }
    if (taken.isEmpty() || write_log_file(taken)) return;
    // Nothing was written: the lines go back in front so that the next flush writes them.
    std::lock_guard lock(mutex_);
    put_back_log_entries(buffer_, std::move(taken));
}

QStringList SessionLog::entries() const {
    std::lock_guard lock(mutex_);
    return buffer_;
}

int SessionLog::duration_seconds() const {
    // Zero before any open() or set_start().
    if (!start_) return 0;
    const auto elapsed = std::chrono::steady_clock::now() - *start_;
    // Truncated to whole seconds: 59.9 s reports 59.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

bool SessionLog::append_closing_lines(const QString& result, const QString& reason, int step, bool check_running,
                                      bool window_closing, SessionOutcome* summary) {
    std::lock_guard lock(mutex_);
    // Under the same lock as the lines themselves, so nothing of the worker slips in after them.
    if (window_closing) closed_ = true;
    // With check_running, only the first of two closing calls writes; without it, the lines are
    // written even after the session ended.
    if (check_running && !running_) return false;
    running_ = false;
    const QString step_text = step > 0 ? QString::number(step) : QStringLiteral("-");
    const int duration = duration_seconds();
    // The first arg fills %1 to %6 with strings; the second fills %7 with the int.
    buffer_.append(QStringLiteral("[%1] [INFO] RESULT: %2  step=%3  reason=%4  fw_pre=%5  fw_post=%6  duration=%7s")
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), result, step_text, reason,
                            fw_pre_.value_or(QStringLiteral("-")), fw_post_.value_or(QStringLiteral("-")))
                       .arg(duration));
    buffer_.append(QStringLiteral("========== SESSION END  result=%1 ==========").arg(result));
    if (summary) {
        summary->result = result;
        summary->step = step_text;
        summary->reason = reason;
        summary->fw_pre = fw_pre_;
        summary->fw_post = fw_post_;
        summary->duration_s = duration;
    }
    return true;
}

std::optional<QString> SessionLog::fw_pre() const {
    std::lock_guard lock(mutex_);
    return fw_pre_;
}

std::optional<QString> SessionLog::fw_post() const {
    std::lock_guard lock(mutex_);
    return fw_post_;
}

std::optional<QString> SessionLog::last_error_code() const {
    std::lock_guard lock(mutex_);
    return last_error_code_;
}

std::optional<std::pair<QString, QString>> SessionLog::customer_fail_msg() const {
    std::lock_guard lock(mutex_);
    return customer_fail_msg_;
}

void SessionLog::set_fw_pre(const QString& version) {
    std::lock_guard lock(mutex_);
    fw_pre_ = version;
}

void SessionLog::set_fw_post(const QString& version) {
    std::lock_guard lock(mutex_);
    fw_post_ = version;
}

void SessionLog::set_customer_fail_msg(const QString& main, const QString& sub) {
    std::lock_guard lock(mutex_);
    customer_fail_msg_ = std::make_pair(main, sub);
}

std::optional<QString> SessionLog::settle(const std::optional<QString>& fw_version) {
    std::lock_guard lock(mutex_);
    // A version noted during the chain is kept; the one passed in only fills an empty fw_post_.
    if (fw_version && !fw_post_) fw_post_ = fw_version;
    return last_error_code_;
}

void SessionLog::fill_record(DfuRecord& record) const {
    std::lock_guard lock(mutex_);
    record.port = record_port_;
    record.fw_pre = fw_pre_;
}

void SessionLog::set_start(TimePoint when) {
    std::lock_guard lock(mutex_);
    start_ = when;
}

}  // namespace orvi
