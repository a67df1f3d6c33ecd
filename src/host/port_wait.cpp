/*
 * Supplies the monotonic clock the polling waits read, and the loop that waits for a serial port
 * to be listed. A test clock, once installed, replaces the steady clock for every later reading.
 * wait_for_port reads the clock on each pass, reports each new whole second, asks the platform for
 * its port list and sleeps the configured poll interval between passes.
 */
#include "host/port_wait.h"

#include "host/timings.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace orvi {

namespace {

struct ClockState {
    std::mutex mutex;
    std::function<double()> clock;
};

ClockState& clock_state() {
    static ClockState s;
    return s;
}

}  // namespace

double detection_now() {
    std::function<double()> clock;
    {
        std::lock_guard lock(clock_state().mutex);
        // The function is copied under the lock and called after it is released, so a test clock
        // that itself calls detection_now or set_detection_clock_for_testing does not deadlock.
        clock = clock_state().clock;
    }
    if (clock) return clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_detection_clock_for_testing(std::function<double()> clock) {
    std::lock_guard lock(clock_state().mutex);
    clock_state().clock = std::move(clock);
}

std::optional<QString> wait_for_port(double timeout, const std::function<bool()>& abort_fn,
                                     const std::function<void(int tick)>& progress_fn, const PortPick& pick) {
    const double start = detection_now();
    int last_tick = -1;
    while (true) {
        const double elapsed = detection_now() - start;
        if (elapsed > timeout || (abort_fn && abort_fn())) return std::nullopt;
        // Whole seconds since the start: 2.7 s elapsed gives tick 2, so progress_fn sees 0 on the
        // first pass and then each later second once.
        const int tick = static_cast<int>(std::floor(elapsed));
        if (tick != last_tick) {
            if (progress_fn) progress_fn(tick);
            last_tick = tick;
        }
        try {
            if (std::optional<QString> found = pick(platform().list_ports())) return found;
        } catch (const std::exception&) {
            // Not listed this pass.
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(timings().wait_poll_interval));
    }
}

}  // namespace orvi
