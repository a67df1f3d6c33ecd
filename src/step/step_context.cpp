/*
 * Gives every step the two abort helpers, built on abort_requested(): a single check, and a sleep
 * that checks before each slice.
 */
#include "step/step_context.h"

#include "host/timings.h"

#include <thread>

namespace orvi {

void StepContext::check_abort() const {
    if (abort_requested()) throw StepAbort{};
}

void StepContext::sleep(double seconds, double slice) const {
    if (slice <= 0) slice = timings().sleep_slice;
    double elapsed = 0;
    while (elapsed < seconds) {
        // The check comes before each slice, so with seconds 1.0 and slice 0.3 it sleeps four
        // slices, 1.2 s in all.
        if (abort_requested()) throw StepAbort{};
        std::this_thread::sleep_for(std::chrono::duration<double>(slice));
        elapsed += slice;
    }
}

}  // namespace orvi
