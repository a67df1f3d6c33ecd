// The simulated host of the tests that run the engine against the emulated box: a SimWorld (resources,
// stand-in programmer and Windows tools, boxes) installed as this process's platform, with its log folder
// inside and a named timing preset in force.
#pragma once

#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"
#include "support/log_reading.h"
#include "support/timing_presets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <memory>

namespace orvi::test {

// The simulated host installed as the platform for the fixture's lifetime: its environment applied, the log
// folder `logs/` inside it, the timings in force. The destructor stops the boxes and puts the defaults back.
class SimHost {
public:
    explicit SimHost(TimingPreset preset = TimingPreset::session) : SimHost(preset_timings(preset)) {}
    // With these timings in force; SimHost(timings()) keeps those a test set before building the host.
    explicit SimHost(const Timings& timings) : world(std::make_unique<sim::SimWorld>()) {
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

    QString log_text() const { return test::log_text(); }
    // The result line of the last session in the log file, without its time stamp and duration.
    QString result_line() const { return test::result_line(); }

    std::unique_ptr<sim::SimWorld> world;
};

// A bare simulated host for tests that set their own platform, log folder and timings: the world's
// environment in this process and a SimPlatform on its folder; null when the world could not be built.
inline std::unique_ptr<sim::SimWorld> make_world() {
    auto world = std::make_unique<sim::SimWorld>();
    if (!world->isValid()) return nullptr;
    world->applyEnvironment();
    set_platform(std::make_unique<SimPlatform>(world->root()));
    return world;
}

// How many tool processes this test program started that still run while a stand-in "hangs" (its `hang`
// mode execs sleep, so the child itself is the sleeper); zombies not counted. Reads /proc.
inline int hanging_tool_processes() {
    int count = 0;
    const QString me = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());  // pid (comm) state ppid ...
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open) continue;
        const QString comm = text.mid(open + 1, close - open - 1);
        const QStringList fields = text.mid(close + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields[0] != QLatin1String("Z") && fields[1] == me && comm == QLatin1String("sleep")) {
            ++count;
        }
    }
    return count;
}

// Publishes the box's state the way the emulator does, for tests that need no serial side.
inline bool write_box_state(const sim::SimWorld& world, const QString& mode, bool driver = true) {
    sim::BoxStateFile state;
    state.mode = mode;
    state.driver = driver;
    state.version = QStringLiteral("0.310");
    state.device = QStringLiteral("COM7");
    return sim::simfiles::writeState(world.root(), state);
}

}  // namespace orvi::test
