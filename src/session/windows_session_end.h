// The end of the Windows session (logoff, shutdown, restart) while the updater runs, for every face.
//
// Qt turns the end of a Windows session into commitDataRequest / aboutToQuit, never into a close event, and
// Windows calls no console control handler for logoff or shutdown in a process that loaded user32 (every
// Qt program). Without this the log gets no closing lines and a box left in DFU mode no record. So the
// faces watch WM_QUERYENDSESSION / WM_ENDSESSION themselves and run the close path of a closed window; and
// while the box must not lose power (steps 2 to 5) they register a shutdown block reason, which Windows'
// shutdown screen shows. All Windows calls stand in windows_session_end.cpp behind Q_OS_WIN.
#pragma once

#include "session/session_view.h"

#include <QString>
#include <functional>
#include <memory>

namespace orvi {

// The text Windows shows beside the program on its "apps are preventing shutdown" screen.
QString shutdown_block_reason();

// Where the block reason goes: the window's ShutdownBlockReasonCreate / Destroy on Windows; a file for the
// simulated host; whatever a test records.
class ShutdownBlock {
public:
    virtual ~ShutdownBlock() = default;
    virtual void set_reason(const QString& reason) = 0;
    virtual void clear_reason() = 0;
};

// The simulated host's block: the reason is the content of `path` while it is set, and the file is gone
// once it is cleared (a harness watches the file as Windows would show the reason).
std::unique_ptr<ShutdownBlock> make_file_shutdown_block(const QString& path);

// One per face, on its UI (main) thread.
class WindowsSessionEnd {
public:
    // `close_path`: what a closed window does (ABORTED / window_closed for a running session, the record of
    // a box left in DFU mode, the log flushed). It runs at most once through this object.
    explicit WindowsSessionEnd(std::function<void()> close_path);
    ~WindowsSessionEnd();
    WindowsSessionEnd(const WindowsSessionEnd&) = delete;
    WindowsSessionEnd& operator=(const WindowsSessionEnd&) = delete;

    void set_block(std::unique_ptr<ShutdownBlock> block);

    // The face's step display: a step became `state`. Steps 2 to 5 active hold the block reason; any other
    // step active releases it.
    void step_changed(int step, StepState state);
    // Holds (or releases) the block reason whatever the steps: a batch holds it while any of its boxes does.
    void hold(bool on);
    // The session ended (outcome shown, or the window closed): the block reason is released.
    void session_ended();
    bool blocking() const { return blocking_; }

    // WM_QUERYENDSESSION: may Windows end its session now? Not while the block reason is held, unless the
    // end is forced (ENDSESSION_CRITICAL), so the shutdown screen names the updater and the user decides.
    bool may_end_windows_session(bool forced) const;
    // WM_ENDSESSION with the session really ending: the close path of a closed window, then the block
    // released. Windows may end the process as soon as this returns, so everything is written by then.
    void end_of_windows_session();

    // Windows only: watches WM_QUERYENDSESSION / WM_ENDSESSION and puts the block reason on the window
    // `window` (a native event filter on the application), or, with `window` 0 (the console face), on a
    // hidden top-level window of its own on this thread, which Qt's event dispatcher pumps. Elsewhere it
    // does nothing and returns false.
    bool watch(quintptr window);

private:
    struct Native;
    std::function<void()> close_path_;
    std::unique_ptr<ShutdownBlock> block_;
    std::unique_ptr<Native> native_;
    bool blocking_ = false;
    bool ended_ = false;
};

}  // namespace orvi
