// What the update engine may ask of the screen. The window implements it by posting every call to the UI
// thread, where the calls run in the order they were made; any thread may call it.
#pragma once

#include "log/log_format.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace orvi {

// `skipped`: a repair starts at step 3; steps 1 and 2 show that they did not run.
enum class StepState { idle, active, done, error, skipped };

struct ScreenLogSegment {
    QString text;
    LogTag tag;
};

// What the user is told when a session ends.
struct SessionOutcome {
    bool ok = false;
    std::optional<QString> fw_version;
    bool aborted = false;  // graceful abort
    // Customer-facing failure texts (main, sub) that replace the generic failure texts.
    std::optional<std::pair<QString, QString>> customer_fail_msg;
};

class SessionView {
public:
    virtual ~SessionView() = default;
    virtual void set_step(int row, StepState state) = 0;  // display rows 0..6 (row = step - 1)
    virtual void reset_steps() = 0;
    virtual void set_status(const QString& message) = 0;
    // Customer face only; the developer face ignores these.
    virtual void set_customer_main(const QString& message, const QString& color) = 0;
    virtual void set_customer_sub(const QString& message) = 0;
    // Developer face only: one insertion into the live log, made of coloured segments.
    virtual void append_screen_log(const QList<ScreenLogSegment>& segments) = 0;
    virtual void show_outcome(const SessionOutcome& outcome) = 0;
};

}  // namespace orvi
