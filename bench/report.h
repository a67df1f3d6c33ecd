// The benchmark's printed report: the floor of a session term by term, where each step's time goes, one
// line per run, and the figures with their targets.
#pragma once

#include "bench/bench_session.h"
#include "bench/launch_probe.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvi::bench {

struct BenchResults {
    QList<LaunchRun> launches;
    QList<SessionRun> customer;
    QList<SessionRun> developer;
    std::optional<SessionRun> flood;
    QList<SessionRun> windows_costs;  // developer sessions under the Windows cost model (--windows-costs)
};

double median(QList<double> values);

QString current_load_average();  // /proc/loadavg, 1, 5 and 15 minutes
void print_header(const QString& load_at_start, const QStringList& notes);
void print_floor(const SessionRun& run);
void print_steps(const QList<SessionRun>& runs, const QString& title);
void print_runs(const BenchResults& results);
// With --stall-stacks: each session's worst stall, where the UI thread was.
void print_stall_samples(const BenchResults& results);
// With --windows-costs: the developer sessions with stand-in costs beside those under the model.
void print_cost_model_comparison(const BenchResults& results);
// Returns the number of missed targets.
int print_figures(const BenchResults& results);

}  // namespace orvi::bench
