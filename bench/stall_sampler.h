// Finds out what the UI thread is doing while it is late: a watchdog thread that, once the thread has
// missed its 10 ms tick by more than a threshold, reads the thread's kernel stack and current system call
// from /proc and then interrupts it with a signal whose handler records the user-space call chain.
//
// Diagnostic only (orvi-bench --stall-stacks): the signal cuts short whatever the thread was waiting in,
// so a run with it says where stalls come from, not how long they are.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace orvi::bench {

struct StallSample {
    double late_ms = 0;      // how late the thread was when sampled
    QString syscall;         // /proc/.../syscall: number and arguments, or "running"
    QStringList kernel;      // /proc/.../stack
    QStringList user;        // the thread's call chain, innermost first
};

class StallSampler {
public:
    // `last_tick_ns` is where the meter keeps the steady-clock time of the thread's last tick.
    StallSampler(pid_t thread_id, const std::atomic<qint64>& last_tick_ns, double threshold_ms);
    ~StallSampler();
    // The sample taken during the gap that began at `tick_ns`, if one was.
    bool sample_for(qint64 tick_ns, StallSample* out) const;

private:
    void run();
    StallSample take(double late_ms) const;

    pid_t thread_id_;
    const std::atomic<qint64>& last_tick_ns_;
    double threshold_ms_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<qint64, StallSample> samples_;  // by the tick the gap began at
    std::thread thread_;
};

}  // namespace orvi::bench
