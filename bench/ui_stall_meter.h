// Measures how long the UI thread goes without serving its event loop: a 10 ms precise timer on that thread
// and the lateness of each of its ticks. A tick that comes late means the window could not repaint or
// react for that long.
//
// On a shared machine the thread can also be late because the operating system gave its CPU to someone
// else. The meter reads the thread's scheduler statistics at every tick, so the worst gap is split into
// time the thread ran, time it waited for a CPU while runnable, and time it was blocked (asleep). Blocked
// time is the program's own (a blocking call) unless the machine did not wake it in time; the reference
// sleeper, a separate process that only sleeps, tells the two apart.
#pragma once

#include "bench/stall_sampler.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace orvi::bench {

struct StallFigures {
    double worst_late_ms = 0;      // longest gap between ticks minus the 10 ms period
    double worst_running_ms = 0;   // of that gap: the thread on a CPU
    double worst_runqueue_ms = 0;  // of that gap: runnable, waiting for a CPU
    double worst_blocked_ms = 0;   // of that gap: neither (asleep in a blocking call)
    double worst_reference_ms = 0; // how late the reference sleeper process was over that same gap
    // Longest lateness the machine does not explain: less the time the thread waited for a CPU, and
    // less the reference sleeper's own lateness over the same gap.
    double worst_own_ms = 0;
    int ticks = 0;
    int ticks_over_50ms = 0;
    bool has_schedstat = false;
    std::optional<StallSample> worst_sample;  // with sampling on: what the thread was doing in the worst gap
};

class UiStallMeter : public QObject {
public:
    static constexpr int PERIOD_MS = 10;

    UiStallMeter();
    ~UiStallMeter() override;
    // With a threshold, a watchdog samples the thread's stacks in every gap longer than it.
    void set_sampling(std::optional<double> threshold_ms) { sampling_ = threshold_ms; }
    void start();
    void stop();
    StallFigures figures() const { return figures_; }

private:
    struct Sample {
        std::chrono::steady_clock::time_point when;
        double running_ms = 0;
        double runqueue_ms = 0;
    };
    Sample sample() const;
    void tick();

    QTimer timer_;
    pid_t thread_id_ = 0;
    int schedstat_fd_ = -1;
    std::optional<double> sampling_;
    std::atomic<qint64> last_tick_ns_{0};
    qint64 worst_gap_start_ns_ = 0;
    std::unique_ptr<StallSampler> sampler_;
    Sample last_;
    StallFigures figures_;
};

}  // namespace orvi::bench
