/*
 * Times the gaps between ticks of a precise 10 ms timer on the thread that built the meter. Each
 * tick reads the steady clock and that thread's schedstat line, then compares both with the
 * previous tick. It counts the ticks and keeps the worst gap, split into running, run-queue and
 * blocked time. start resets the figures and can create a StallSampler that reads the shared
 * last_tick_ns_. stop looks up the sampler's record for the worst gap's start.
 */
#include "bench/ui_stall_meter.h"

#include "bench/reference_sleeper.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvi::bench {

UiStallMeter::UiStallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(PERIOD_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    // This thread's line: nanoseconds on a CPU, nanoseconds runnable on a run queue, time slices.
    thread_id_ = pid_t(::syscall(SYS_gettid));
    const QByteArray path = "/proc/self/task/" + QByteArray::number(qlonglong(thread_id_)) + "/schedstat";
    schedstat_fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    figures_.has_schedstat = schedstat_fd_ >= 0;
}

UiStallMeter::~UiStallMeter() {
    if (schedstat_fd_ >= 0) ::close(schedstat_fd_);
}

UiStallMeter::Sample UiStallMeter::sample() const {
    Sample s;
    s.when = std::chrono::steady_clock::now();
    if (schedstat_fd_ < 0) return s;
    char buffer[128] = {};
    // pread at offset 0 rereads the current figures without seeking; one byte is kept spare so
    // sscanf sees a terminated string.
    const ssize_t n = ::pread(schedstat_fd_, buffer, sizeof buffer - 1, 0);
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    // schedstat counts nanoseconds. On a failed read both fields stay 0, so that tick's deltas are
    // meaningless rather than wrong in sign.
    if (n > 0 && std::sscanf(buffer, "%llu %llu", &running, &waiting) == 2) {
        s.running_ms = double(running) / 1e6;
        s.runqueue_ms = double(waiting) / 1e6;
    }
    return s;
}

namespace {
qint64 ns_of(std::chrono::steady_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}
}  // namespace

void UiStallMeter::start() {
    figures_ = StallFigures{};
    figures_.has_schedstat = schedstat_fd_ >= 0;
    last_ = sample();
    last_tick_ns_ = ns_of(last_.when);
    worst_gap_start_ns_ = 0;
    if (sampling_) sampler_ = std::make_unique<StallSampler>(thread_id_, last_tick_ns_, *sampling_);
    timer_.start();
}

void UiStallMeter::stop() {
    timer_.stop();
    if (!sampler_) return;
    StallSample worst;
    // The sampler keys samples by last_tick_ns_ at a gap's start, which is exactly gap_start_ns
    // here, so the worst gap's sample can be found.
    if (sampler_->sample_for(worst_gap_start_ns_, &worst)) figures_.worst_sample = worst;
    sampler_.reset();
}

void UiStallMeter::tick() {
    const Sample now = sample();
    const double gap_ms = std::chrono::duration<double, std::milli>(now.when - last_.when).count();
    // A 73 ms gap gives 63 ms late; an early tick counts as 0.
    const double late_ms = std::max(0.0, gap_ms - PERIOD_MS);
    const double running = now.running_ms - last_.running_ms;
    const double runqueue = now.runqueue_ms - last_.runqueue_ms;
    const qint64 gap_start_ns = ns_of(last_.when);
    last_ = now;
    last_tick_ns_ = ns_of(now.when);
    ++figures_.ticks;
    if (late_ms > 50) ++figures_.ticks_over_50ms;
    double reference = 0;
    // The reference sleeper is only asked about gaps more than 5 ms late.
    if (late_ms > 5) {
        if (const ReferenceSleeper* sleeper = ReferenceSleeper::instance()) {
            reference = sleeper->worst_late_ms(gap_start_ns, ns_of(now.when)).value_or(0.0);
        }
    }
    if (late_ms > figures_.worst_late_ms) {
        figures_.worst_late_ms = late_ms;
        worst_gap_start_ns_ = gap_start_ns;
        figures_.worst_running_ms = running;
        figures_.worst_runqueue_ms = runqueue;
        // A gap of 80 ms with 5 ms running and 15 ms runnable leaves 60 ms blocked.
        figures_.worst_blocked_ms = std::max(0.0, gap_ms - running - runqueue);
        figures_.worst_reference_ms = reference;
    }
    // Kept over every tick, not just the worst one. For example, 63 ms late with 15 ms runnable
    // and a reference lateness of 20 ms gives 43 ms.
    figures_.worst_own_ms = std::max(figures_.worst_own_ms, std::max(0.0, late_ms - std::max(runqueue, reference)));
}

}  // namespace orvi::bench
