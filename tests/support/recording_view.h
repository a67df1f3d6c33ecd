// A SessionView that records what the engine asked of the screen, for tests that run the engine without a
// window. Calls may come from the worker thread.
#pragma once

#include "session/session_view.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace orvi::test {

class RecordingView final : public SessionView {
public:
    void set_step(int row, StepState state) override {
        QMutexLocker lock(&mutex_);
        steps_ << QStringLiteral("%1:%2").arg(row).arg(step_state_name(state));
    }
    void reset_steps() override {
        QMutexLocker lock(&mutex_);
        steps_ << QStringLiteral("reset");
    }
    void set_status(const QString& message) override {
        QMutexLocker lock(&mutex_);
        statuses_ << message;
    }
    void set_customer_main(const QString& message, const QString& color) override {
        QMutexLocker lock(&mutex_);
        mains_ << message + QLatin1Char('|') + color;
    }
    void set_customer_sub(const QString& message) override {
        QMutexLocker lock(&mutex_);
        subs_ << message;
    }
    void append_screen_log(const QList<ScreenLogSegment>& segments) override {
        QMutexLocker lock(&mutex_);
        for (const auto& segment : segments) screen_ << segment.text;
    }
    void show_outcome(const SessionOutcome& outcome) override {
        QMutexLocker lock(&mutex_);
        outcomes_ << outcome;
    }

    QStringList steps() const { QMutexLocker lock(&mutex_); return steps_; }
    QStringList statuses() const { QMutexLocker lock(&mutex_); return statuses_; }
    QStringList mains() const { QMutexLocker lock(&mutex_); return mains_; }
    QStringList subs() const { QMutexLocker lock(&mutex_); return subs_; }
    QStringList screen() const { QMutexLocker lock(&mutex_); return screen_; }
    QList<SessionOutcome> outcomes() const { QMutexLocker lock(&mutex_); return outcomes_; }

private:
    mutable QMutex mutex_;
    QStringList steps_, statuses_, mains_, subs_, screen_;
    QList<SessionOutcome> outcomes_;
};

}  // namespace orvi::test
