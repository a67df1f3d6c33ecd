/*
 * Decides, under one mutex, when a box may start its DFU phases. enter() waits on changed_ until
 * may_enter() allows it, learned() moves the mode out of learning, and leave() gives the place
 * back; each change wakes every waiter. exclusive_inside_ marks a box that went in alone and keeps
 * all others out until inside_ falls back to zero.
 */
#include "session/dfu_gate.h"

#include <chrono>

namespace orvi {

bool DfuGate::may_enter(bool location_known) const {
    if (exclusive_inside_) return false;
    switch (mode_) {
    case Mode::learning:
    // Learning and one-at-a-time admit a box only into an empty gate.
    case Mode::one_at_a_time: return inside_ == 0;
    // In parallel a located box may join others, but an unlocated one needs an empty gate and then
    // goes in alone.
    case Mode::parallel: return location_known || inside_ == 0;
    }
    return false;
}

bool DfuGate::enter(bool location_known, const std::function<bool()>& stop, int poll_ms) {
    std::unique_lock lock(mutex_);
    while (!may_enter(location_known)) {
        if (stop && stop()) return false;
        // The timed wait makes stop() be checked again every poll_ms even when no notify arrives.
        changed_.wait_for(lock, std::chrono::milliseconds(poll_ms));
    }
    // stop is checked once more after the gate opens, so a box told to stop never takes a place.
    if (stop && stop()) return false;
    ++inside_;
    if (mode_ == Mode::learning) {
        learner_inside_ = true;
        exclusive_inside_ = true;
    } else if (mode_ == Mode::one_at_a_time || !location_known) {
        exclusive_inside_ = true;
    }
    return true;
}

void DfuGate::learned(bool parallel_safe) {
    {
        std::lock_guard lock(mutex_);
        if (!parallel_safe) {
            // A false from any box forces one at a time, even out of parallel, and later true
            // answers do not undo it.
            mode_ = Mode::one_at_a_time;
        } else if (mode_ == Mode::learning && learner_inside_) {
            mode_ = Mode::parallel;
            // The learner stays in; the others may now join it.
            exclusive_inside_ = false;
            learner_inside_ = false;
        }
    }
    changed_.notify_all();
}

void DfuGate::leave() {
    {
        std::lock_guard lock(mutex_);
        if (inside_ > 0) --inside_;
        if (inside_ == 0) exclusive_inside_ = false;
        // A learner that leaves without having learned (its session ended before its DFU device was
        // seen) leaves the gate learning: the next box goes in alone.
        if (inside_ == 0) learner_inside_ = false;
    }
    changed_.notify_all();
}

DfuGate::Mode DfuGate::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

int DfuGate::inside() const {
    std::lock_guard lock(mutex_);
    return inside_;
}

QString DfuGate::wait_reason(bool location_known) const {
    std::lock_guard lock(mutex_);
    if (may_enter(location_known)) return {};
    if (mode_ == Mode::learning) return QStringLiteral("the first box's DFU device is being paired");
    if (!location_known) return QStringLiteral("this box's USB location is not known: it is updated alone");
    if (mode_ == Mode::one_at_a_time) {
        return QStringLiteral("the DFU devices cannot be told apart with certainty: one box at a time");
    }
    return QStringLiteral("a box is updated alone");
}

}  // namespace orvi
