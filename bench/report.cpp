/*
 * Turns BenchResults into a plain-text report on standard output: a header about the machine, one
 * session's floor term by term, per-stretch medians, one line per run, worst-stall stack samples,
 * the cost-model comparison, and the figures judged against fixed targets. collect pulls an
 * optional value out of each run and drops runs that have none, and median and max_of reduce the
 * list. print_figures counts each missed target and returns the count.
 */
#include "bench/report.h"

#include <QDate>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace orvi::bench {

namespace {

// Targets. The first three are the issue's; the launch and memory figures had none, so these are ours:
// a window that paints within a second and finds the box within another half, and a process that stays
// far below what any supported Windows machine has spare.
constexpr double RATIO_TARGET = 1.05;
constexpr double DFU_LATENCY_TARGET_S = 0.30;
constexpr double STALL_TARGET_MS = 50;
constexpr double LAUNCH_SHOWN_TARGET_S = 1.0;
constexpr double LAUNCH_ACCEPTED_TARGET_S = 1.5;
constexpr double PEAK_RSS_TARGET_MIB = 100;
// Under the Windows cost model: what hiding the tools' costs must reach.
constexpr double MODEL_RATIO_TARGET = 1.10;
constexpr double MODEL_DFU_LATENCY_TARGET_S = 0.5;
// Example: a slowest tool run of 0.8 s allows up to 0.96 s before step 1.
constexpr double MODEL_BEFORE_STEP1_TARGET = 1.2;  // x the slowest single tool run before step 1

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

QByteArray text(const QString& s) { return s.toUtf8(); }

// A zero floor yields a ratio of 0, which meets any ratio target. A wall of 12.6 s over a floor of
// 12.0 s gives 1.05.
double ratio_of(const SessionRun& run) {
    const double floor = floor_total(run.floor);
    return floor > 0 ? run.wall_s / floor : 0;
}

// Duration of a stretch of the session: before step 1 (0), step n (1..7), outcome to screen (8).
std::optional<double> stretch(const SessionRun& run, int index) {
    // Boundary i opens stretch i. Boundaries 1..7 are the step starts, 8 is when the outcome was
    // posted, and 9 is the wall time, known only for a finished run. A stretch is missing when
    // either end is missing. Example: step 7 starting at 10.0 s with the outcome posted at 12.5 s
    // gives a step 7 of 2.5 s.
    const auto at = [&run](int i) -> std::optional<double> {
        if (i == 0) return 0.0;
        if (i >= 1 && i <= 7) return run.step_start_s[size_t(i - 1)];
        if (i == 8) return run.outcome_posted_s;
        return run.finished ? std::optional<double>(run.wall_s) : std::nullopt;
    };
    const auto from = at(index);
    const auto to = at(index + 1);
    if (!from || !to) return std::nullopt;
    return *to - *from;
}

// Runs for which get returns nullopt are skipped, so later medians may cover fewer runs than the
// list holds.
QList<double> collect(const QList<SessionRun>& runs, const std::function<std::optional<double>(const SessionRun&)>& get) {
    QList<double> values;
    for (const SessionRun& run : runs) {
        if (const auto value = get(run)) values << *value;
    }
    return values;
}

// An empty list gives 0.
double max_of(const QList<double>& values) { return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()); }

QString load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    // Keeps the first three space-separated fields, the 1, 5 and 15 minute averages. An unreadable
    // file gives "?".
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Fixed column widths keep every figure line aligned under the header that print_figures prints.
void figure(const char* name, const QString& measured, const QString& target, bool pass) {
    std::printf("  %-52s %-34s %-14s %s\n", name, text(measured).constData(), text(target).constData(), verdict(pass));
}

}  // namespace

// Takes the list by value, so sorting leaves the caller's list alone. An empty list gives 0. An
// even count averages the middle two: {1, 3, 2, 4} sorts to 1, 2, 3, 4 and gives 2.5.
double median(QList<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_header(const QString& load_at_start, const QStringList& notes) {
    std::printf("Orvi Firmware Updater benchmark, %s\n", text(QDate::currentDate().toString(Qt::ISODate)).constData());
    // sysconf returns long, hence %ld.
    std::printf("  machine: %ld cores online, load average %s at start, %s now\n", sysconf(_SC_NPROCESSORS_ONLN),
                text(load_at_start).constData(), text(load_average()).constData());
    std::printf("  build: %s, Qt %s, QT_QPA_PLATFORM=%s\n", ORVI_BENCH_BUILD_TYPE, qVersion(),
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  sessions: sim flavour in this process, product timings, box emulator with its default USB times,\n"
                "  stand-in programmer and Windows tools without pauses\n");
    for (const QString& note : notes) std::printf("  %s\n", text(note).constData());
    std::printf("\n");
}

// Exposes the private reader, so the caller can capture the load at start and hand it back to
// print_header.
QString current_load_average() { return load_average(); }

void print_floor(const SessionRun& run) {
    std::printf("Floor of a passing session (%s, path: %d GV attempt(s) in step 1, %d in step 7%s)\n",
                text(run.label).constData(), run.path.step1_gv_attempts, run.path.step7_gv_attempts,
                run.path.driver_installed_in_step3 ? ", driver repaired" : "");
    for (const FloorTerm& term : run.floor) {
        std::printf("  %-6s  %-48s %6.3f s%s\n",
                    text(term.step == 0 ? QStringLiteral("before") : QStringLiteral("step %1").arg(term.step)).constData(),
                    text(term.what).constData(), term.seconds,
                    term.model ? "  (model)" : term.box ? "  (box)" : "");
    }
    std::printf("  %-54s %6.3f s\n\n", "total", floor_total(run.floor));
}

// Each row is the median over the runs of that stretch alone. The "sum of medians" row therefore
// need not equal the median of any run's total.
void print_steps(const QList<SessionRun>& runs, const QString& title) {
    if (runs.isEmpty()) return;
    std::printf("Where the time goes: %s (median of %lld run(s))\n", text(title).constData(), qlonglong(runs.size()));
    std::printf("  %-40s %9s %9s %9s\n", "stretch", "floor", "measured", "over");
    static const char* names[] = {"before step 1 (integrity, diagnostics)", "step 1 current firmware check",
                                  "step 2 enter DFU mode", "step 3 wait for DFU device", "step 4 programming",
                                  "step 5 reset", "step 6 wait for reboot", "step 7 version check",
                                  "outcome posted -> on screen"};
    double floor_sum = 0, measured_sum = 0;
    // Nine rows, one per entry of names. Rows 0..7 line up with the floor's step numbers, where 0
    // means before step 1.
    for (int i = 0; i < 9; ++i) {
        // The last row, outcome to screen, has no floor term, so its floor is 0 and all of its
        // time shows as over.
        const double floor =
            (i <= 7)
                ? median(collect(runs, [i](const SessionRun& r) { return std::optional(floor_of_step(r.floor, i)); }))
                : 0;
        const QList<double> values = collect(runs, [i](const SessionRun& r) { return stretch(r, i); });
        const double measured = median(values);
        floor_sum += floor;
        measured_sum += measured;
        std::printf("  %-40s %8.3fs %8.3fs %+8.3fs\n", names[i], floor, measured, measured - floor);
    }
    std::printf("  %-40s %8.3fs %8.3fs %+8.3fs\n\n", "sum of medians", floor_sum, measured_sum, measured_sum - floor_sum);
}

void print_runs(const BenchResults& results) {
    std::printf("Runs\n  %-28s %-6s %8s %8s %6s %9s %9s %10s %10s %8s %6s\n", "run", "result", "wall", "floor",
                "ratio", "DFU lat", "COM lat", "UI late", "UI own", "peak", "tools");
    // The order of the table: customer, developer and cost-model runs, then the flood run last.
    QList<SessionRun> all = results.customer + results.developer + results.windows_costs;
    if (results.flood) all << *results.flood;
    for (const SessionRun& run : all) {
        // Rounds seconds to whole milliseconds. A missing latency prints "-".
        const auto ms = [](const std::optional<double>& s) {
            return s ? QStringLiteral("%1 ms").arg(*s * 1000, 0, 'f', 0) : QStringLiteral("-");
        };
        std::printf("  %-28s %-6s %7.3fs %7.3fs %6.3f %9s %9s %7.1f ms %7.1f ms %4ld MiB %6d\n",
                    text(run.label).constData(), text(run.result).constData(), run.wall_s, floor_total(run.floor),
                    ratio_of(run), text(ms(run.dfu_latency_s)).constData(), text(ms(run.vcp_latency_s)).constData(),
                    run.stall.worst_late_ms, run.stall.worst_own_ms, run.peak_rss_kib / 1024, run.standin_runs);
        if (run.live_log_lines > 0) std::printf("      live log: %d lines\n", run.live_log_lines);
        for (const QString& problem : run.problems) std::printf("      ! %s\n", text(problem).constData());
    }
    for (const LaunchRun& launch : results.launches) {
        std::printf("  %-28s shown %.3f s, box accepted %.3f s, peak %ld MiB%s%s\n", "launch (fresh process)",
                    launch.shown_s.value_or(-1), launch.accepted_s.value_or(-1), launch.peak_rss_kib / 1024,
                    launch.problem.isEmpty() ? "" : "  ! ", text(launch.problem).constData());
    }
    std::printf("  (DFU lat: box in DFU mode -> step 3 logged it; COM lat: box back in application mode -> step 6 saw\n"
                "   its port; UI own: lateness less the time the thread waited for a CPU or the reference sleeper\n"
                "   process was late over the same stretch; tools: stand-in runs)\n\n");
}

void print_stall_samples(const BenchResults& results) {
    // Cost-model runs are left out here, unlike in print_runs.
    QList<SessionRun> all = results.customer + results.developer;
    if (results.flood) all << *results.flood;
    for (const SessionRun& run : all) {
        if (!run.stall.worst_sample) continue;
        const StallSample& s = *run.stall.worst_sample;
        std::printf("Worst UI stall of %s: %.1f ms late (sampled at %.1f ms); system call: %s\n",
                    text(run.label).constData(), run.stall.worst_late_ms, s.late_ms, text(s.syscall).constData());
        for (const QString& frame : s.kernel) std::printf("    kernel %s\n", text(frame).constData());
        // Prints at most the first 40 user-space frames.
        for (const QString& frame : s.user.mid(0, 40)) std::printf("    %s\n", text(frame).constData());
        std::printf("\n");
    }
}

void print_cost_model_comparison(const BenchResults& results) {
    // With no cost-model runs there is nothing to set beside the plain ones, so the whole section
    // is skipped.
    if (results.windows_costs.isEmpty()) return;
    const QList<SessionRun>& plain = results.developer;
    const QList<SessionRun>& model = results.windows_costs;
    std::printf("Stand-in costs beside the Windows cost model (developer face, medians of %lld and %lld runs)\n",
                qlonglong(plain.size()), qlonglong(model.size()));
    std::printf("  %-52s %14s %14s\n", "", "stand-ins", "cost model");
    const auto row = [&](const char* name, const std::function<std::optional<double>(const SessionRun&)>& get,
                         const char* unit = " s") {
        // The same getter feeds both columns, and each column is the median of its own runs. Runs
        // without the value drop out of that column only.
        const QList<double> a = collect(plain, get), b = collect(model, get);
        const auto cell = [unit](const QList<double>& v) {
            // A column with no values prints "-". unit is appended to the number, and it is empty
            // for ratios and counts.
            return v.isEmpty() ? QStringLiteral("-") : QStringLiteral("%1%2").arg(median(v), 0, 'f', 3).arg(QLatin1String(unit));
        };
        std::printf("  %-52s %14s %14s\n", name, text(cell(a)).constData(), text(cell(b)).constData());
    };
    row("session wall time", [](const SessionRun& r) { return std::optional(r.wall_s); });
    row("floor", [](const SessionRun& r) { return std::optional(floor_total(r.floor)); });
    row("wall / floor", [](const SessionRun& r) { return std::optional(ratio_of(r)); }, "");
    row("over the floor", [](const SessionRun& r) { return std::optional(r.wall_s - floor_total(r.floor)); });
    row("before step 1", [](const SessionRun& r) { return std::optional(before_step1_s(r)); });
    row("  slowest single tool run in it", [](const SessionRun& r) { return std::optional(slowest_run_before_step1_s(r)); });
    // The latency fields are already optional, so runs without a value pass through as nullopt and
    // are skipped.
    row("box in DFU mode -> the DFU wait saw it", [](const SessionRun& r) { return r.dfu_seen_latency_s; });
    row("box in DFU mode -> step 3 logged it", [](const SessionRun& r) { return r.dfu_latency_s; });
    row("waiting on tools: before step 1", [](const SessionRun& r) { return std::optional(tool_wait_s(r, Phase::before_step1)); });
    row("waiting on tools: step 3", [](const SessionRun& r) { return std::optional(tool_wait_s(r, Phase::step3)); });
    row("waiting on tools: steps 4-5", [](const SessionRun& r) { return std::optional(tool_wait_s(r, Phase::steps4_5)); });
    row("waiting on tools: the rest", [](const SessionRun& r) { return std::optional(tool_wait_s(r, Phase::rest)); });
    row("tool runs per session", [](const SessionRun& r) { return std::optional(double(r.standin_runs)); }, "");
    std::printf("  (waiting on tools: time in the phase during which at least one tool ran; the worker waits for\n"
                "   each tool it starts before it goes on, or before it logs the tool's result)\n\n");
    // Adds the per-stretch breakdown for the cost-model runs only. The plain developer runs are
    // not broken down here.
    print_steps(model, QStringLiteral("developer face under the Windows cost model"));
}

int print_figures(const BenchResults& results) {
    int misses = 0;
    // Returns pass unchanged, so a check can be wrapped inline as figure's verdict while still
    // adding to misses.
    const auto count = [&misses](bool pass) {
        if (!pass) ++misses;
        return pass;
    };
    std::printf("Figures\n  %-52s %-34s %-14s %s\n", "figure", "measured", "target", "verdict");

    // target defaults to the plain ratio target. The cost-model call passes its own.
    const auto ratio_figure = [&](const char* name, const QList<SessionRun>& all_runs, double target = RATIO_TARGET) {
        // The floor is that of a passing session; a session that failed measures something else.
        QList<SessionRun> runs;
        for (const SessionRun& run : all_runs) {
            if (run.finished && run.result == QLatin1String("PASS")) runs << run;
        }
        // Any number of failed sessions adds exactly one miss. The remaining passing sessions are
        // then judged on their own.
        if (runs.size() < all_runs.size()) {
            std::printf("  (%lld of %lld sessions did not pass; see Runs)\n", qlonglong(all_runs.size() - runs.size()),
                        qlonglong(all_runs.size()));
            count(false);
        }
        // With no passing session, only that single miss is counted and no figure is printed.
        if (runs.isEmpty()) return;
        const QList<double> ratios = collect(runs, [](const SessionRun& r) { return std::optional<double>(ratio_of(r)); });
        const QList<double> walls = collect(runs, [](const SessionRun& r) { return std::optional<double>(r.wall_s); });
        const double m = median(ratios);
        const QList<double> floors =
            collect(runs, [](const SessionRun& r) { return std::optional<double>(floor_total(r.floor)); });
        // The wall and floor shown are medians taken separately, so their quotient can differ from
        // the median ratio m that is judged.
        figure(name,
               QStringLiteral("%1 (%2 s / %3 s), max %4").arg(m, 0, 'f', 3).arg(median(walls), 0, 'f', 3)
                   .arg(median(floors), 0, 'f', 3).arg(max_of(ratios), 0, 'f', 3),
               QStringLiteral("<= %1").arg(target, 0, 'f', 2), count(m <= target));
    };
    ratio_figure("session wall / floor, customer face (median)", results.customer);
    ratio_figure("session wall / floor, developer face (median)", results.developer);

    // Judged on developer runs only. Runs that recorded no DFU latency are left out.
    const QList<double> latencies = collect(results.developer, [](const SessionRun& r) { return r.dfu_latency_s; });
    if (!latencies.isEmpty()) {
        const double m = median(latencies);
        figure("box in DFU mode -> step 3 detects it (median)",
               QStringLiteral("%1 s, max %2 s (%3 runs)").arg(m, 0, 'f', 3).arg(max_of(latencies), 0, 'f', 3)
                   .arg(latencies.size()),
               QStringLiteral("<= %1 s").arg(DFU_LATENCY_TARGET_S, 0, 'f', 2), count(m <= DFU_LATENCY_TARGET_S));
    }

    if (!results.windows_costs.isEmpty()) {
        const QList<SessionRun>& model = results.windows_costs;
        ratio_figure("cost model: session wall / floor (median)", model, MODEL_RATIO_TARGET);
        // Runs with no tool run before step 1 are dropped rather than divided by zero. Example:
        // 0.9 s before step 1 with a slowest run of 0.8 s gives 1.125, within the 1.2 target.
        const QList<double> before = collect(model, [](const SessionRun& r) -> std::optional<double> {
            const double slowest = slowest_run_before_step1_s(r);
            return slowest > 0 ? std::optional(before_step1_s(r) / slowest) : std::nullopt;
        });
        if (!before.isEmpty()) {
            const double m = median(before);
            figure("cost model: before step 1 / slowest tool run in it",
                   QStringLiteral("%1, max %2").arg(m, 0, 'f', 3).arg(max_of(before), 0, 'f', 3),
                   QStringLiteral("<= %1").arg(MODEL_BEFORE_STEP1_TARGET, 0, 'f', 2), count(m <= MODEL_BEFORE_STEP1_TARGET));
        }
        const QList<double> seen = collect(model, [](const SessionRun& r) { return r.dfu_seen_latency_s; });
        const QList<double> logged = collect(model, [](const SessionRun& r) { return r.dfu_latency_s; });
        // The verdict rests on when the wait saw the box. The median of when step 3 logged it is
        // printed beside it for comparison only.
        if (!seen.isEmpty()) {
            const double m = median(seen);
            figure("cost model: box in DFU mode -> DFU wait sees it (median)",
                   QStringLiteral("%1 s, max %2 s (logged %3 s)").arg(m, 0, 'f', 3).arg(max_of(seen), 0, 'f', 3)
                       .arg(median(logged), 0, 'f', 3),
                   QStringLiteral("<= %1 s").arg(MODEL_DFU_LATENCY_TARGET_S, 0, 'f', 2),
                   count(m <= MODEL_DFU_LATENCY_TARGET_S));
        }
    }

    // The raw figure comes from the run with the largest worst_late_ms. own is the largest
    // worst_own_ms over all runs, so it can come from a different run.
    const auto stall_figures = [&](const char* raw_name, const char* own_name, const QList<SessionRun>& runs) {
        if (runs.isEmpty()) return;
        const SessionRun* worst = &runs.first();
        double own = 0;
        for (const SessionRun& run : runs) {
            if (run.stall.worst_late_ms > worst->stall.worst_late_ms) worst = &run;
            own = std::max(own, run.stall.worst_own_ms);
        }
        const StallFigures& s = worst->stall;
        figure(raw_name,
               s.has_schedstat ? QStringLiteral("%1 ms (ran %2, CPU wait %3, asleep %4; ref %5)")
                                     .arg(s.worst_late_ms, 0, 'f', 1).arg(s.worst_running_ms, 0, 'f', 0)
                                     .arg(s.worst_runqueue_ms, 0, 'f', 0).arg(s.worst_blocked_ms, 0, 'f', 0)
                                     .arg(s.worst_reference_ms, 0, 'f', 0)
                               : QStringLiteral("%1 ms").arg(s.worst_late_ms, 0, 'f', 1),
               QStringLiteral("<= %1 ms").arg(STALL_TARGET_MS, 0, 'f', 0), count(s.worst_late_ms <= STALL_TARGET_MS));
        // The second line is printed and counted only when the run with the worst stall has
        // scheduler statistics.
        if (s.has_schedstat) {
            figure(own_name, QStringLiteral("%1 ms").arg(own, 0, 'f', 1),
                   QStringLiteral("<= %1 ms").arg(STALL_TARGET_MS, 0, 'f', 0), count(own <= STALL_TARGET_MS));
        }
    };
    // Customer and developer runs are pooled, so only the single worst stall among them is judged.
    stall_figures("longest UI-thread stall, plain sessions", "  same, less what the machine explains",
                  results.customer + results.developer);
    if (results.flood) {
        stall_figures("longest UI-thread stall, programmer flood + live log", "  same, less what the machine explains",
                      {*results.flood});
    }

    // Launches that never showed the window or never accepted the box are left out of these lists.
    const QList<double> shown = [&] {
        QList<double> v;
        for (const LaunchRun& l : results.launches) if (l.shown_s) v << *l.shown_s;
        return v;
    }();
    const QList<double> accepted = [&] {
        QList<double> v;
        for (const LaunchRun& l : results.launches) if (l.accepted_s) v << *l.accepted_s;
        return v;
    }();
    if (!shown.isEmpty()) {
        figure("launch -> customer window shown (median)",
               QStringLiteral("%1 s, max %2 s (%3 runs)").arg(median(shown), 0, 'f', 3).arg(max_of(shown), 0, 'f', 3)
                   .arg(shown.size()),
               QStringLiteral("<= %1 s (ours)").arg(LAUNCH_SHOWN_TARGET_S, 0, 'f', 1),
               count(median(shown) <= LAUNCH_SHOWN_TARGET_S));
    }
    if (!accepted.isEmpty()) {
        figure("launch -> box accepted, START enabled (median)",
               QStringLiteral("%1 s, max %2 s").arg(median(accepted), 0, 'f', 3).arg(max_of(accepted), 0, 'f', 3),
               QStringLiteral("<= %1 s (ours)").arg(LAUNCH_ACCEPTED_TARGET_S, 0, 'f', 1),
               count(median(accepted) <= LAUNCH_ACCEPTED_TARGET_S));
    }

    QList<SessionRun> all = results.customer + results.developer;
    if (results.flood) all << *results.flood;
    // Taken over customer, developer and flood runs. The cost-model runs do not count toward the
    // peak.
    long peak = 0;
    for (const SessionRun& run : all) peak = std::max(peak, run.peak_rss_kib);
    // Converts KiB to MiB before comparing: 81920 KiB is 80.0 MiB, within 100.
    figure("peak resident memory during a session (VmHWM)", QStringLiteral("%1 MiB").arg(double(peak) / 1024, 0, 'f', 1),
           QStringLiteral("<= %1 MiB (ours)").arg(PEAK_RSS_TARGET_MIB, 0, 'f', 0),
           count(double(peak) / 1024 <= PEAK_RSS_TARGET_MIB));
    std::printf("\n%d target(s) missed; load average now %s\n", misses, text(load_average()).constData());
    // The count covers every missed figure, plus one for each ratio figure whose list held a
    // session that did not pass.
    return misses;
}

}  // namespace orvi::bench
