// A face of the main window: the customer window or the developer window. App owns exactly one and
// forwards the engine's view calls to it, always on the UI thread.
#pragma once

#include "session/session.h"

#include <QWidget>

class QPushButton;

namespace orvi {

class App;

class Face : public QWidget {
public:
    explicit Face(App* app) : QWidget(nullptr), app_(app) {}

    // The settings as the window holds them now (the snapshot of start trims them).
    virtual SessionSettings settings() const = 0;
    virtual QPushButton* run_button() const = 0;
    virtual QPushButton* abort_button() const = 0;

    // The face's half of start, after the engine has begun the session.
    virtual void session_started() = 0;
    // Called when the window opens (auto-scan, programmer detection, port list).
    virtual void window_shown() {}
    // Why no session may start now (shown to the user), or empty.
    virtual QString start_refusal() const { return {}; }
    // Called when the window is closing: stop timers and background work.
    virtual void window_closing() {}

    // Engine view calls, on the UI thread.
    virtual void set_step(int row, StepState state) = 0;
    virtual void reset_steps() = 0;
    virtual void set_status(const QString& message) = 0;
    virtual void set_customer_main(const QString&, const QString&) {}
    virtual void set_customer_sub(const QString&) {}
    // A moment of the session in the face's own words; a face without words for it lets it pass.
    virtual void show_status_kind(StatusKind) {}
    virtual void append_screen_log(const QList<ScreenLogSegment>&) {}
    virtual void clear_screen_log() {}
    virtual void show_outcome(const SessionOutcome& outcome) = 0;

protected:
    App* app() const { return app_; }

private:
    App* app_;
};

}  // namespace orvi
