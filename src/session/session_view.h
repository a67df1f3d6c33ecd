// What the update engine may ask of the screen. The window implements it by posting every call to the UI
// thread, where the calls run in the order they were made; any thread may call it.
#pragma once

#include "log/log_format.h"
#include "step/status_kind.h"
#include "step/step_table.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace orvi {

struct ScreenLogSegment {
    QString text;
    LogTag tag;
};

// One entry of the live log as the engine wrote it: a message line, a separator or a block.
struct ScreenLogEntry {
    enum class Kind { message, separator, block };
    Kind kind = Kind::message;
    QString time;  // HH:MM:SS of a message line, empty otherwise
    LogTag tag = LogTag::info;
    int step = 0;  // the step running when it was logged, 0 = none
    QString text;  // the message, the separator's title or the block's text
};

// A step row's state as plain text ("idle", "active", "done", "error", "skipped").
QString step_state_name(StepState state);

// The coloured segments the developer window shows for an entry.
QList<ScreenLogSegment> screen_segments(const ScreenLogEntry& entry);

// What the user is told when a session ends.
struct SessionOutcome {
    bool ok = false;
    std::optional<QString> fw_version;
    bool aborted = false;  // graceful abort
    // Customer-facing failure texts (main, sub) that replace the generic failure texts.
    std::optional<std::pair<QString, QString>> customer_fail_msg;
    // A pass with the version read back: whether it is the version this program carries.
    bool fw_version_expected = false;
    // What the result line says: PASS, FAIL or ABORTED, the step ("-" for none), the reason ("-" for
    // none), the versions read before and after, and the whole seconds the session took.
    QString result;
    QString step;
    QString reason;
    std::optional<QString> fw_pre;
    std::optional<QString> fw_post;
    int duration_s = 0;
};

class SessionView {
public:
    virtual ~SessionView() = default;
    virtual void set_step(int row, StepState state) = 0;  // display rows 0..6 (row = step - 1)
    virtual void reset_steps() = 0;
    virtual void set_status(const QString& message) = 0;
    // A moment of the session a face may word its own way; one that has no words for it keeps this default.
    virtual void show_status_kind(StatusKind kind) { (void)kind; }
    // Whether the face shows the live log (developer window, console). One that does not (the customer
    // window) is sent no entries at all.
    virtual bool wants_live_log() const { return true; }
    // One insertion into the live log, made of coloured segments.
    virtual void append_screen_log(const QList<ScreenLogSegment>& segments) = 0;
    // Faces that show the live log (developer window, console): one entry. A face that only draws
    // segments keeps this default.
    virtual void append_log_entry(const ScreenLogEntry& entry) { append_screen_log(screen_segments(entry)); }
    // The programmer's progress: its phase ("Programming flash...") and percentage, sent when either
    // changes. The windows show it through the status line and ignore this.
    virtual void set_progress(const QString& phase, int percent) { (void)phase; (void)percent; }
    virtual void show_outcome(const SessionOutcome& outcome) = 0;
};

}  // namespace orvi
