/*
 * Turns step states into plain names and live-log entries into the coloured segments a face draws.
 */
#include "session/session_view.h"

namespace orvi {

QString step_state_name(StepState state) {
    switch (state) {
    case StepState::idle: return QStringLiteral("idle");
    case StepState::active: return QStringLiteral("active");
    case StepState::done: return QStringLiteral("done");
    case StepState::error: return QStringLiteral("error");
    case StepState::skipped: return QStringLiteral("skipped");
    }
    // Reached only for a value outside the enum's named cases.
    return QStringLiteral("idle");
}

QList<ScreenLogSegment> screen_segments(const ScreenLogEntry& entry) {
    switch (entry.kind) {
    case ScreenLogEntry::Kind::message:
        // A message is two segments, its time in dim and its text in the entry's own tag; every
        // kind ends with a newline.
        return {{QStringLiteral("[%1]  ").arg(entry.time), LogTag::dim}, {entry.text + QLatin1Char('\n'), entry.tag}};
    case ScreenLogEntry::Kind::separator:
        return {{separator_entry(entry.text) + QLatin1Char('\n'), LogTag::section}};
    case ScreenLogEntry::Kind::block:
        return {{entry.text + QLatin1Char('\n'), entry.tag}};
    }
    return {};
}

}  // namespace orvi
