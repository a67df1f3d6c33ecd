// One complete update session of the sim flavour, run in this process the way the demo runs it, with the
// window instrumented: when each step began (stamped on the worker as the step marks its row), when step 3
// and step 6 saw the box (from the developer face's live log), when the box itself changed mode (stamped
// by the emulator), the UI thread's longest stall and the process's peak memory.
#pragma once

#include "bench/session_floor.h"
#include "bench/ui_stall_meter.h"
#include "simulator/box_options.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <optional>

namespace orvi::sim {
class SimWorld;
}

namespace orvi::bench {

using Clock = std::chrono::steady_clock;

struct SessionRun {
    QString face;             // "customer" or "developer"
    QString label;            // what the run stands for in the report
    bool finished = false;    // the outcome came on screen within the time limit
    QString result;           // PASS / FAIL / ABORTED, from the session's result line
    double wall_s = 0;        // start click -> outcome on screen
    std::array<std::optional<double>, 7> step_start_s{};  // since the click, per step (1..7 at 0..6)
    std::optional<double> outcome_posted_s;               // the worker handed the outcome to the window
    std::optional<double> dfu_latency_s;                  // box in DFU -> step 3 logged the detection
    std::optional<double> dfu_seen_latency_s;             // box in DFU -> the DFU wait saw it (before logging)
    std::optional<double> vcp_latency_s;                  // box back in application mode -> step 6 saw it
    SessionPath path;
    QList<FloorTerm> floor;
    StallFigures stall;
    long peak_rss_kib = 0;    // VmHWM, reset just before the session
    int standin_runs = 0;     // programmer and Windows tool stand-ins started during the session
    int live_log_lines = 0;   // developer face: lines in its live log once the session's output is in
    QStringList standin_lines;  // "tool: arguments", one per run
    struct ToolInterval {
        QString tool;
        double start_s = 0;  // since the click
        double end_s = 0;
    };
    QList<ToolInterval> tool_runs;  // every stand-in run, from the cost model's trace
    bool cost_model = false;        // ran under the Windows cost model
    QStringList trace;        // with SessionOptions::trace: every live-log message with its time since the click
    QStringList problems;     // anything that makes the figures doubtful
};

struct SessionOptions {
    QString face = QStringLiteral("customer");
    QString label;
    QString programmer_mode;  // tools/programmer.mode for this run (empty: normal)
    sim::BoxOptions box;      // the options the box was added with (its USB times enter the floor)
    int time_limit_ms = 180000;
    bool trace = false;       // keep the developer face's live log with time stamps (SessionRun::trace)
    std::optional<double> stall_sampling_ms;  // sample the UI thread's stacks in gaps longer than this
    std::optional<CostModel> cost_model;      // the stand-ins' Windows cost model (none: no pauses)
};

SessionRun run_session(sim::SimWorld& world, const SessionOptions& options);

// Steady-clock seconds between two time points.
inline double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Phases of a session for the time spent waiting on tools: before step 1, step 3, steps 4-5, the rest.
enum class Phase { before_step1, step3, steps4_5, rest };
// Seconds within the phase during which at least one tool ran (the worker waits for every tool it starts,
// directly or before it logs the result), and the longest single run that began before step 1.
double tool_wait_s(const SessionRun& run, Phase phase);
double slowest_run_before_step1_s(const SessionRun& run);
double before_step1_s(const SessionRun& run);

// The stand-ins a session runs, by the names their logs go under.
const QStringList& standin_tools();

// Peak resident set size of this process (VmHWM, KiB), and a reset of that peak to the present size.
long peak_rss_kib();
bool reset_peak_rss();

}  // namespace orvi::bench
