// The DFU phases of a batch's boxes, from DPL to the return of the COM port. Every STM32 bootloader looks
// alike over USB, so boxes may share these phases only while each one's DFU device can be told apart
// with certainty: by its USB location, and by a serial number the programmer can select and no other
// DFU device reports. Before DPL that is not known yet; the gate learns it from the first box:
//  - learning: the first box goes through alone until its DFU device is seen and paired. When its
//    pairing was certain and its bootloader reported the box's own CDC serial (boxes of one chip family
//    all behave alike, and the batch's CDC serials are distinct), every DFU serial is known in advance:
//    parallel. Otherwise (a constant, changing or missing serial; no location): one at a time.
//  - parallel: boxes whose USB location is known go in together; one whose location is not known goes
//    in alone.
//  - one at a time: each box goes in alone.
// A box that finds its pairing uncertain turns the gate to one at a time for those still waiting.
// Thread-safe; one gate per batch.
#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvi {

class DfuGate {
public:
    enum class Mode { learning, parallel, one_at_a_time };

    // Blocks until the box may begin its DFU phases, or until `stop()` says the wait ends (false). It
    // polls `stop` every `poll_ms`. `location_known`: the box's COM port reported its USB location.
    bool enter(bool location_known, const std::function<bool()>& stop, int poll_ms = 50);
    // The box that entered has seen and paired its DFU device: `parallel_safe` when the pairing was certain
    // and its DFU serial was its CDC serial. Only the learner's first word changes a learning gate; a
    // false from any box turns the gate to one at a time.
    void learned(bool parallel_safe);
    // The box's DFU phases have ended (its COM port is back, or its session ended).
    void leave();

    Mode mode() const;
    int inside() const;
    // Why a box waits, for its log line; empty when it would not wait now.
    QString wait_reason(bool location_known) const;

private:
    bool may_enter(bool location_known) const;  // mutex held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::learning;
    int inside_ = 0;
    bool exclusive_inside_ = false;  // a box went in alone
    bool learner_inside_ = false;
};

// A box's place in the gate: entered once, left once (at the latest when it is destroyed).
class DfuGatePass {
public:
    explicit DfuGatePass(DfuGate* gate) : gate_(gate) {}
    ~DfuGatePass() { leave(); }
    DfuGatePass(const DfuGatePass&) = delete;
    DfuGatePass& operator=(const DfuGatePass&) = delete;
    bool enter(bool location_known, const std::function<bool()>& stop) {
        if (!gate_ || entered_) return true;
        entered_ = gate_->enter(location_known, stop);
        return entered_;
    }
    void learned(bool parallel_safe) {
        if (gate_ && entered_) gate_->learned(parallel_safe);
    }
    void leave() {
        if (gate_ && entered_) gate_->leave();
        entered_ = false;
    }
    DfuGate* gate() const { return gate_; }

private:
    DfuGate* gate_;
    bool entered_ = false;
};

}  // namespace orvi
