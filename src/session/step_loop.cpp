#include "session/step_loop.h"

#include "session/session.h"

namespace orvi {

bool run_steps(UpdateSession& session, const std::vector<ChainStep>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        const ChainStep& entry = chain[i];
        const ChainStep* next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
        switch (entry.kind) {
        case ChainStep::Kind::skipped:
            session.skip_step(entry.step);
            // A run of skipped steps is checked once, after the last of them.
            if (next && next->kind != ChainStep::Kind::skipped) session.check_abort();
            continue;  // a skipped step did nothing a graceful abort would wait for
        case ChainStep::Kind::step:
            session.begin_step(entry.step);
            if (!entry.run()) return false;
            session.set_step(entry.step, StepState::done);
            // After the last step there is nothing left to stop: its result stands.
            if (next) session.check_abort();
            break;
        case ChainStep::Kind::follow_up:
            if (!entry.run()) return false;
            break;
        }
        // A graceful abort lets the step it was asked in finish, follow-ups included, then ends the chain.
        const bool step_ends = !next || next->step != entry.step;
        if (step_ends && aborts_gracefully(entry.step) && session.graceful_abort_requested()) return false;
    }
    return true;
}

bool run_step(UpdateSession& session, Step step, const std::function<bool()>& run) {
    return run_steps(session, {{step, run}});
}

}  // namespace orvi
