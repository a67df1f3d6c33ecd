// The reading of a support log: a 5 MB log of 200 sessions, made from the sessions the benchmark ran,
// read and explained as `--explain` does.
#pragma once

#include <QString>

namespace orvi::bench {

struct ExplainReading {
    double megabytes = 0;
    int sessions = 0;
    double read_ms = 0;     // best of the runs: reading and the table
    QString note;           // why it was not measured, when it was not
};

// `log` holds whole sessions; they are repeated (start times moved on) to `sessions`, each padded with a
// diagnostic block to `bytes` in all.
ExplainReading measure_explain(const QString& log, int sessions = 200, qsizetype bytes = 5 * 1024 * 1024);
void print_explain(const ExplainReading& reading);

}  // namespace orvi::bench
