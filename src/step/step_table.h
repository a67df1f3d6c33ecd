// The seven steps of the update flow and what every part of the program says about each: the title of
// its separator in the session log, its row text in the customer checklist, its label in the developer
// window, and what an abort pressed while it runs does. The engine, both windows and the command line
// read this table; nothing else numbers or names the steps.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace orvi {

struct Timings;

// A step's row on the screen. `skipped`: a repair starts at step 3; steps 1 and 2 show that they did not run.
enum class StepState { idle, active, done, error, skipped };

enum class Step {
    current_firmware_check = 1,
    enter_dfu_mode,
    wait_for_dfu_device,
    program,
    reset,
    wait_for_reboot,
    firmware_version_check,
};

// What an abort pressed during a step does. An immediate abort stops the chain at its next check. A
// graceful one lets the step finish, because stopping it half-way could strand the box in DFU mode: the
// face counts down the step's time limit plus the timings' buffer, and for a step that runs the programmer
// the run is killed once that buffer has passed.
struct AbortPolicy {
    enum class Kind { immediate, graceful };
    Kind kind = Kind::immediate;
    // The longest the step may still take; only for a graceful abort.
    double (*time_limit)(const Timings&) = nullptr;
    bool kills_programmer = false;
};

struct StepInfo {
    Step step;
    const char* log_title;       // the "STEP n — ..." separator
    const char* customer_name;   // the customer window's checklist row
    const char* developer_label; // the developer window's step label (below its number)
    AbortPolicy abort;
    // From switching the box into its bootloader until the go command has started the new firmware, the
    // box has no working firmware: ending the Windows session then would strand it, so it is held off.
    bool holds_off_shutdown;
};

inline constexpr int STEP_COUNT = 7;

// In the order the update runs them.
const std::array<StepInfo, STEP_COUNT>& step_table();
const StepInfo& step_info(Step step);

// The step's number as the log and the command line show it (1..7), and its row on the windows (0..6).
constexpr int step_number(Step step) { return static_cast<int>(step); }
constexpr int step_row(Step step) { return static_cast<int>(step) - 1; }
// The step with this number; nullopt for 0 ("no step") and anything out of range.
std::optional<Step> step_with_number(int number);
// The step's number, 0 when there is none.
inline int step_number(std::optional<Step> step) { return step ? step_number(*step) : 0; }

QString step_log_title(Step step);
QString step_customer_name(Step step);
QString step_developer_label(Step step);

bool aborts_gracefully(Step step);
bool holds_off_shutdown(Step step);
// The longest time a step may still take after a graceful abort, before the countdown's buffer; 0 for a
// step that aborts immediately.
double graceful_step_timeout(Step step);
// The countdown a graceful abort in `step` starts from: that time plus the buffer, in whole seconds.
int graceful_abort_countdown_s(Step step);

}  // namespace orvi
