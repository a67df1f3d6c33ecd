// A yardstick for the machine: a small process, forked before anything else starts, that only sleeps 10 ms
// at a time and notes when it woke, in memory it shares with the benchmark. When the UI thread is late and
// this process was just as late in the same stretch, the machine did not wake either of them (a shared
// host, a saturated CPU), and the lateness says nothing about the updater.
#pragma once

#include <QtGlobal>

#include <optional>

namespace orvi::bench {

class ReferenceSleeper {
public:
    static constexpr int PERIOD_MS = 10;

    // Forks the sleeper; call before threads or Qt start. Later calls return the same one.
    static ReferenceSleeper* start();
    // The one started, if any.
    static ReferenceSleeper* instance();

    // The longest lateness of the sleeper's wake-ups over a stretch of the steady clock (nanoseconds),
    // in milliseconds; nullopt when it has no wake-ups around that stretch.
    std::optional<double> worst_late_ms(qint64 from_ns, qint64 to_ns) const;

private:
    ReferenceSleeper() = default;
};

}  // namespace orvi::bench
