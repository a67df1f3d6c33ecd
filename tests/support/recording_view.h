// A SessionView that records what the engine asked of the screen, for tests that run the engine without a
// window. Calls may come from the worker thread.
#pragma once

#include "session/session_view.h"

#include <QStringList>
#include <mutex>

namespace orvi::test {

class RecordingView final : public SessionView {
public:
    void set_step(int row, StepState state) override {
        std::lock_guard lock(mutex_);
        steps_ << QStringLiteral("%1:%2").arg(row).arg(step_state_name(state));
    }
    void reset_steps() override {
        std::lock_guard lock(mutex_);
        steps_ << QStringLiteral("reset");
    }
    void set_status(const QString& message) override {
        std::lock_guard lock(mutex_);
        statuses_ << message;
    }
    void show_status_kind(StatusKind kind) override {
        std::lock_guard lock(mutex_);
        status_kinds_ << status_kind_name(kind);
    }
    void append_screen_log(const QList<ScreenLogSegment>& segments) override {
        std::lock_guard lock(mutex_);
        for (const auto& segment : segments) screen_ << segment.text;
    }
    void show_outcome(const SessionOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        outcomes_ << outcome;
    }

    QStringList steps() const { std::lock_guard lock(mutex_); return steps_; }
    QStringList statuses() const { std::lock_guard lock(mutex_); return statuses_; }
    // The names of the status kinds reported, in order.
    QStringList status_kinds() const { std::lock_guard lock(mutex_); return status_kinds_; }
    QStringList screen() const { std::lock_guard lock(mutex_); return screen_; }
    QList<SessionOutcome> outcomes() const { std::lock_guard lock(mutex_); return outcomes_; }

private:
    // A standard mutex, not QMutex: ThreadSanitizer builds see this one (QMutex locks inside the Qt library).
    mutable std::mutex mutex_;
    QStringList steps_, statuses_, status_kinds_, screen_;
    QList<SessionOutcome> outcomes_;
};

}  // namespace orvi::test
