#include "session/step_loop.h"

#include "session/session.h"

#include <optional>

namespace orvi {

bool run_steps(UpdateSession& session, const std::vector<ChainStep>& chain) {
    std::optional<Step> current;  // the step whose frame is open
    for (const ChainStep& entry : chain) {
        // A follow-up runs inside its step; anything else begins a step. The passage between two steps
        // checks both aborts and activates the next step in one piece, so that a press is taken by the
        // step it was shown for: one before the passage stops the chain here, one after it aborts the
        // step that starts.
        if (entry.kind != ChainStep::Kind::follow_up || current != entry.step) {
            if (!session.pass_step_boundary(current, entry.step)) return false;
            current = entry.step;
        }
        switch (entry.kind) {
        case ChainStep::Kind::skipped:
            session.skip_step(entry.step);
            break;
        case ChainStep::Kind::step:
            session.begin_step(entry.step);
            if (!entry.run()) return false;
            session.set_step(entry.step, StepState::done);
            break;
        case ChainStep::Kind::follow_up:
            if (!entry.run()) return false;
            break;
        }
    }
    // After the last step nothing is left to abort at once: its result stands. A graceful abort asked in
    // it still ends the chain as aborted.
    return !(current && aborts_gracefully(*current) && session.graceful_abort_requested());
}

bool run_step(UpdateSession& session, Step step, const std::function<bool()>& run) {
    return run_steps(session, {{step, run}});
}

}  // namespace orvi
