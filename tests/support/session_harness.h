// The session harness: a simulated host (support/sim_host.h), an update session on it, a recording view (or
// the test's own view) attached, and the waits and reads the engine tests share. The test drives the
// session through its public methods; the harness only sets it up, waits and reads.
#pragma once

#include "step/step_table.h"
#include "session/session.h"
#include "support/log_reading.h"
#include "support/recording_view.h"
#include "support/sim_host.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <memory>

namespace orvi::test {

// Whether the session's programmer run is in progress.
inline bool programmer_running(const UpdateSession& session) { return session.programmer_pid().has_value(); }

// Waits until step `number` (1..7; 0: none) is the session's active step.
inline bool wait_for_step(const UpdateSession& session, int number, int timeout_ms = 20000) {
    return QTest::qWaitFor([&] { return step_number(session.active_step()) == number; }, timeout_ms);
}

class SessionHarness {
public:
    explicit SessionHarness(TimingPreset preset = TimingPreset::session) : host(preset) {}
    explicit SessionHarness(const Timings& timings) : host(timings) {}
    ~SessionHarness() { end(); }
    SessionHarness(const SessionHarness&) = delete;
    SessionHarness& operator=(const SessionHarness&) = delete;

    // A new session in `ui_mode` with `own_view`, or a fresh recording view, attached and its start line
    // written: ready for steps driven one at a time or for launch().
    UpdateSession& begin(const QString& ui_mode = QStringLiteral("developer"), SessionView* own_view = nullptr) {
        end();
        recording_ = std::make_unique<RecordingView>();
        recording_attached_ = own_view == nullptr;
        session = std::make_shared<UpdateSession>(ui_mode);
        session->attach_view(own_view ? own_view : recording_.get());
        session->begin_session();
        return *session;
    }
    // The settings of an update of the box on `port` with the simulated host's programmer and firmware.
    SessionSettings settings(const QString& port = QStringLiteral("COM7")) const {
        return {world.programmerPath(), world.firmwarePath(), QStringLiteral("0x08000000"), QStringLiteral("115200"), port};
    }
    void launch(const SessionSettings& values) { session->launch_worker(values); }
    void launch() { launch(settings()); }
    // Begins and launches a whole session and waits for it to end with exactly one outcome shown.
    bool run(const QString& ui_mode = QStringLiteral("developer"), int timeout_ms = 90000) {
        begin(ui_mode);
        launch();
        return wait_outcome(timeout_ms);
    }
    // The worker has ended, the session is no longer running and the recording view, when attached, was
    // shown exactly one outcome (a test's own view counts its own).
    bool wait_outcome(int timeout_ms = 90000) const {
        return session->wait_for_worker(timeout_ms) && !session->running() &&
               (!recording_attached_ || recording_->outcomes().size() == 1);
    }
    // Waits until step `number` (1..7) is the active step.
    bool wait_for_step(int number, int timeout_ms = 20000) const { return test::wait_for_step(*session, number, timeout_ms); }
    bool programmer_running() const { return test::programmer_running(*session); }
    // Stops a session still running (immediate abort), waits for its worker and detaches the view.
    void end() {
        if (!session) return;
        session->abort_immediately();
        session->wait_for_worker(30000);
        session->detach_view();
        session.reset();
    }

    QString log_text() const { return test::log_text(); }
    QString result_line() const { return test::result_line(); }
    // The session's buffered message lines without their time stamp: "[WARN] step=1 message".
    QStringList file_lines() const { return message_lines(*session); }
    // Every message the developer screen showed (screen-only lines included), without time stamps.
    QStringList screen_lines() const { return test::screen_lines(recording_->screen()); }
    // What the last session begun asked of the screen.
    const RecordingView& view() const { return *recording_; }

    SimHost host;
    sim::SimWorld& world = *host.world;
    std::shared_ptr<UpdateSession> session;

private:
    std::unique_ptr<RecordingView> recording_;  // outlives the session's use of it: end() detaches first
    bool recording_attached_ = false;
};

// How many descriptors of this process have `device_path` open. The emulator keeps one on its own
// pseudo-terminal; a second one is the host's open port. (QSerialPort's lock file is no such sign: it is
// taken before the device is opened.)
inline int open_descriptors(const QString& device_path) {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target == device_path || target.startsWith(device_path + QLatin1Char(' '))) ++count;
    }
    return count;
}

// Runs `fn` on a thread that Qt started, as the worker and probe threads are; the caller waits on it.
template <typename Fn>
std::unique_ptr<QThread> start_thread(Fn fn) {
    std::unique_ptr<QThread> thread(QThread::create(std::move(fn)));
    thread->start();
    return thread;
}

}  // namespace orvi::test
