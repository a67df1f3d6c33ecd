// Small helpers shared by the DFU tests: a simulated host with the stand-ins, and reading the session's
// buffered log lines without their time stamps.
#pragma once

#include "host/sim_platform.h"
#include "host/timings.h"
#include "session/session.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"

#include <QRegularExpression>
#include <QStringList>
#include <memory>

namespace orvi::test {

// "[12:34:56] [INFO] step=3 text" -> "[INFO] step=3 text"; other entries (separators, blocks) unchanged.
inline QString without_time(const QString& entry) {
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QString line = entry;
    return line.remove(stamp);
}

inline QStringList file_lines(const UpdateSession& session) {
    QStringList lines;
    for (const QString& entry : session.buffered_entries()) lines << without_time(entry);
    return lines;
}

// Only the message lines (those with a time stamp), without it: "[WARN] step=3 message".
inline QStringList message_lines(const UpdateSession& session) {
    QStringList lines;
    for (const QString& entry : session.buffered_entries()) {
        const QString line = without_time(entry);
        if (line != entry) lines << line;
    }
    return lines;
}

// The messages the developer screen showed (screen-only lines included), without time stamps.
inline QStringList screen_lines(const QStringList& screen) {
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]  $"));
    QStringList lines;
    for (QString text : screen) {
        if (stamp.match(text).hasMatch() || text.startsWith(QLatin1Char('\n'))) continue;
        if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        lines << text;
    }
    return lines;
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

// A simulated host: the world's environment in this process and a SimPlatform on its folder.
inline std::unique_ptr<sim::SimWorld> make_world() {
    auto world = std::make_unique<sim::SimWorld>();
    if (!world->isValid()) return nullptr;
    world->applyEnvironment();
    set_platform(std::make_unique<SimPlatform>(world->root()));
    return world;
}

}  // namespace orvi::test
