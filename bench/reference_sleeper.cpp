/*
 * Forks a child process that sleeps PERIOD_MS at a time on the monotonic clock and records each
 * wake-up time in a ring inside an anonymous shared mapping. The benchmark can then ask how late
 * those wake-ups ran over any stretch. Only the child writes: it fills a slot, then bumps count
 * with a release store. worst_late_ms loads count with acquire, so every slot below it is already
 * written.
 */
#include "bench/reference_sleeper.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvi::bench {

namespace {

constexpr qint64 SLOTS = 1 << 16;  // eleven minutes of wake-ups

struct Shared {
    std::atomic<qint64> count;
    std::atomic<qint64> wakes[SLOTS];  // steady-clock nanoseconds, a ring
};

Shared* g_shared = nullptr;
ReferenceSleeper* g_instance = nullptr;

qint64 now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void sleep_forever(Shared* shared) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal only covers a parent that dies after prctl; a parent that exited first has
    // left this child adopted by pid 1.
    if (::getppid() == 1) ::_exit(0);  // the benchmark is already gone
    const timespec period{0, ReferenceSleeper::PERIOD_MS * 1000000L};
    for (;;) {
        // A relative sleep, so each gap between wake-ups is one period plus this wake-up's own
        // lateness.
        clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
        const qint64 n = shared->count.load(std::memory_order_relaxed);
        shared->wakes[n % SLOTS].store(now_ns(), std::memory_order_relaxed);
        shared->count.store(n + 1, std::memory_order_release);
    }
}

}  // namespace

ReferenceSleeper* ReferenceSleeper::start() {
    if (g_instance) return g_instance;
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    g_shared = new (memory) Shared{};
    const pid_t child = ::fork();
    if (child < 0) return nullptr;
    if (child == 0) sleep_forever(g_shared);
    g_instance = new ReferenceSleeper;
    return g_instance;
}

ReferenceSleeper* ReferenceSleeper::instance() { return g_instance; }

// Pairs each wake-up with the next; a pair counts when the later wake is after from_ns and the
// earlier before to_ns. Wakes at 100, 110 and 135 ms over 105 to 140 ms give 0 and 15 ms; the
// tail, 140 − 135 − 10, is negative, so the result is 15 ms.
std::optional<double> ReferenceSleeper::worst_late_ms(qint64 from_ns, qint64 to_ns) const {
    const qint64 count = g_shared->count.load(std::memory_order_acquire);
    // Walk back from the newest wake-up to the first one at or before the stretch began.
    std::optional<double> worst;
    qint64 later = -1;
    for (qint64 i = count - 1; i >= 0 && i >= count - SLOTS; --i) {
        const qint64 wake = g_shared->wakes[i % SLOTS].load(std::memory_order_relaxed);
        if (later >= 0 && later > from_ns && wake < to_ns) {
            const double late = double(later - wake) / 1e6 - PERIOD_MS;
            worst = std::max(worst.value_or(0.0), late);
        }
        if (wake <= from_ns) break;
        later = wake;
    }
    // A stretch still open at its end counts up to now as well.
    if (count > 0) {
        const qint64 newest = g_shared->wakes[(count - 1) % SLOTS].load(std::memory_order_relaxed);
        // Once this runs, the result is at least 0, never nullopt.
        if (newest < to_ns) worst = std::max(worst.value_or(0.0), double(to_ns - newest) / 1e6 - PERIOD_MS);
    }
    return worst;
}

}  // namespace orvi::bench
