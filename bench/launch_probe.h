// Launch time: the sim flavour's customer window started as a fresh process (this program again, in its
// child role), timed from the parent's spawn call to the window's first paint and to the start button
// becoming enabled (the auto-scan accepted the emulated box). The steady clock is the system's monotonic
// clock, shared by parent and child.
#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace orvi::bench {

inline constexpr char LAUNCH_CHILD_FLAG[] = "--launch-child";

struct LaunchRun {
    std::optional<double> shown_s;     // spawn -> first paint of the customer window
    std::optional<double> accepted_s;  // spawn -> start button enabled
    long peak_rss_kib = 0;             // the child's VmHWM once the box was accepted
    QString problem;
};

// Parent side: spawns the child with the sim world's environment and reads its figures.
LaunchRun measure_launch(const QString& program, const QProcessEnvironment& environment);

// Child side: argv[1] is LAUNCH_CHILD_FLAG, argv[2] the parent's spawn time (steady-clock nanoseconds).
int launch_child_main(int argc, char* argv[]);

}  // namespace orvi::bench
