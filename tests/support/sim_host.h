// The one fixture of the tests that run the engine against the emulated box: the shortened timings and a
// simulated host (SimWorld: resources, stand-in programmer and Windows tools, boxes) installed as this
// process's platform, with its log folder inside. Every limit is shortened; no test waits out a product
// time limit, and each limit stays well above what a stand-in needs on a busy machine.
#pragma once

#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <memory>

namespace orvi::test {

// The serial waits (steps 1, 2, 7 and the probe) at a few hundredths of a second.
inline Timings fast_serial_timings() {
    Timings t;
    t.sleep_slice = 0.01;
    t.pre_gv_attempts = {0.0, 0.05, 0.05};
    t.gv_attempts = {0.05, 0.05, 0.05, 0.05, 0.05};
    t.gv_read_secs = 0.3;
    t.port_open_attempts = {0.0, 0.05, 0.05, 0.05, 0.05};
    t.gv_read_timeout = 0.05;
    t.empty_read_pause = 0.02;
    t.pre_gv_settle = 0.05;
    t.dpl_settle = 0.05;
    t.dpl_vcp_check_delay = 0.05;
    t.dpl_read_timeout = 0.5;
    t.probe_settle = 0.05;
    t.probe_timeout = 0.5;
    return t;
}

// A whole session, steps 1 to 7, in a few seconds.
inline Timings session_timings() {
    Timings t;
    t.sleep_slice = 0.01;
    t.pre_gv_attempts = {0.0, 0.1, 0.1};
    t.gv_attempts = {0.2, 0.2, 0.2, 0.2, 0.2};
    t.gv_read_secs = 0.5;
    t.port_open_attempts = {0.0, 0.1, 0.2, 0.2, 0.2};
    t.gv_read_timeout = 0.05;
    t.empty_read_pause = 0.02;
    t.pre_gv_settle = 0.05;
    t.dpl_settle = 0.05;
    t.dpl_vcp_check_delay = 0.05;
    t.dpl_read_timeout = 0.5;
    t.dfu_wait_timeout = 5.0;
    t.vcp_wait_timeout = 5.0;
    t.wait_poll_interval = 0.05;
    t.dfu_settle = 0.05;
    t.driver_reenumerate = 0.3;
    t.vcp_back_settle = 0.1;
    t.cli_timeout_s = 30.0;
    t.graceful_abort_buffer_s = 5.0;
    t.abort_tick_ms = 100;
    return t;
}

// The simulated host installed as the platform for the fixture's lifetime: its environment applied, the log
// folder `logs/` inside it, `timings` in force. The destructor stops the boxes and puts the defaults back.
class SimHost {
public:
    explicit SimHost(const Timings& timings = session_timings()) : world(std::make_unique<sim::SimWorld>()) {
        world->applyEnvironment();
        set_platform(std::make_unique<SimPlatform>(world->root()));
        set_log_dir(QDir(world->root()).filePath(QStringLiteral("logs")));
        set_timings(timings);
        reset_dfu_detection_state();
    }
    ~SimHost() {
        world.reset();
        set_platform(std::make_unique<SimPlatform>(QString()));
        reset_dfu_detection_state();
        set_timings(Timings{});
    }
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    bool valid() const { return world->isValid(); }
    QString error() const { return world->errorString(); }
    QString root() const { return world->root(); }

    // A box that leaves USB 0.2 s after DPL, as a quick real one does.
    sim::BoxEmulator& add_box(sim::BoxOptions options = {}) {
        options.detachDelayMs = 200;
        return world->addBox(options);
    }
    sim::BoxEmulator& box() const { return world->box(); }

    QString log_text() const {
        QFile file(log_file());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The result line of the last session in the log file, without its time stamp and duration.
    QString result_line() const {
        static const QRegularExpression re(QStringLiteral("\\[INFO\\] (RESULT: .*)  duration=\\d+s"));
        QString last;
        for (auto matches = re.globalMatch(log_text()); matches.hasNext();) last = matches.next().captured(1);
        return last;
    }

    std::unique_ptr<sim::SimWorld> world;
};

}  // namespace orvi::test
