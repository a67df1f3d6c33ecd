/*
 * Keeps the one table of the seven steps, in run order, and answers every per-step question by
 * finding a step's row in it. Graceful steps read their time limits from the process-wide
 * timings() each time they are asked, not when the table is built.
 */
#include "step/step_table.h"

#include "host/timings.h"

namespace orvi {

namespace {

// Sending DPL and reading its acknowledgement: a few seconds at most.
double enter_dfu_mode_limit(const Timings& t) { return t.dpl_step_limit; }
double dfu_wait_limit(const Timings& t) { return t.dfu_wait_timeout; }
double programmer_limit(const Timings& t) { return t.cli_timeout_s; }

// The default policy: immediate, with no time limit and no programmer kill.
constexpr AbortPolicy IMMEDIATE{};

// Rows must stay in step number order, because step_info finds a step by step_row, so row n-1 has
// to hold step n.
const std::array<StepInfo, STEP_COUNT> TABLE{{
    {Step::current_firmware_check, "STEP 1 — CURRENT FIRMWARE CHECK", "Check Current Firmware", "GV Check",
     IMMEDIATE, false},
    {Step::enter_dfu_mode, "STEP 2 — ENTER DFU MODE (DPL)", "Prepare for Update", "DPL Mode",
     {AbortPolicy::Kind::graceful, &enter_dfu_mode_limit, false}, true},
    {Step::wait_for_dfu_device, "STEP 3 — WAITING FOR DFU DEVICE", "Verify Update Mode", "Wait DFU",
     {AbortPolicy::Kind::graceful, &dfu_wait_limit, false}, true},
    {Step::program, "STEP 4 — PROGRAMMING FIRMWARE", "Program Firmware", "Program",
     {AbortPolicy::Kind::graceful, &programmer_limit, true}, true},
    {Step::reset, "STEP 5 — RESET DEVICE", "Reset Device", "Reset", IMMEDIATE, true},
    {Step::wait_for_reboot, "STEP 6 — WAITING FOR DEVICE REBOOT", "Wait for Reboot", "Wait VCP", IMMEDIATE, false},
    {Step::firmware_version_check, "STEP 7 — FIRMWARE VERSION CHECK", "Confirm New Firmware", "Verify", IMMEDIATE, false},
}};

}  // namespace

const std::array<StepInfo, STEP_COUNT>& step_table() { return TABLE; }

const StepInfo& step_info(Step step) { return TABLE[static_cast<size_t>(step_row(step))]; }

// The enum numbers the steps 1 to 7 without gaps, so a checked number casts straight to its step,
// and 0 gives nullopt.
std::optional<Step> step_with_number(int number) {
    if (number < 1 || number > STEP_COUNT) return std::nullopt;
    return static_cast<Step>(number);
}

QString step_log_title(Step step) { return QString::fromUtf8(step_info(step).log_title); }
QString step_customer_name(Step step) { return QString::fromUtf8(step_info(step).customer_name); }
QString step_developer_label(Step step) { return QString::fromUtf8(step_info(step).developer_label); }

bool aborts_gracefully(Step step) { return step_info(step).abort.kind == AbortPolicy::Kind::graceful; }

bool holds_off_shutdown(Step step) { return step_info(step).holds_off_shutdown; }

double graceful_step_timeout(Step step) {
    const AbortPolicy& policy = step_info(step).abort;
    // A graceful step with no time limit also gives 0.
    return policy.kind == AbortPolicy::Kind::graceful && policy.time_limit ? policy.time_limit(timings()) : 0.0;
}

int graceful_abort_countdown_s(Step step) {
    // The cast truncates toward zero: a 10 s limit plus a 2.5 s buffer counts down from 12.
    return static_cast<int>(graceful_step_timeout(step) + timings().graceful_abort_buffer_s);
}

}  // namespace orvi
