// The loop both chains run: the update's seven steps, and the repair's steps 3 to 7 after two skipped
// ones. A step's frame (its separator, its row running, done or skipped) and the abort checks between
// steps are drawn here once; the steps themselves only do their work and, when they fail, mark their row
// and log why.
#pragma once

#include "step/step_table.h"

#include <functional>
#include <vector>

namespace orvi {

class UpdateSession;

// One entry of a chain. A step is opened by the loop (it becomes the active step, its separator is
// logged, its row shows it running) and closed by it (row done) when it succeeds. A follow-up runs after
// the step of the same number has been closed and marks nothing on success. A skipped step is only shown
// as skipped.
struct ChainStep {
    enum class Kind { step, follow_up, skipped };
    Step step;
    std::function<bool()> run;  // false: the step failed
    Kind kind = Kind::step;
};

// Runs the entries in order. Before each step (skipped ones too) it passes the step boundary: an
// immediate abort throws UpdateSession::Abort, a graceful abort asked in the step that ended stops the
// chain, and otherwise the next step becomes the active one, all in one piece against the abort button.
// False when a step failed or a graceful abort stopped the chain (also after the last step).
bool run_steps(UpdateSession& session, const std::vector<ChainStep>& chain);
// One step through the same loop (tests run single steps this way).
bool run_step(UpdateSession& session, Step step, const std::function<bool()>& run);

}  // namespace orvi
