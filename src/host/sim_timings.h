// Shortened waits for the sim flavours, so a harness that runs them as child processes need not sit through
// the product's 20 s and 60 s limits. Only the sim flavours' entry points call this; the product
// executables never read the variable.
#pragma once

#include "host/timings.h"

#include <QString>

namespace orvi {

// The variable a harness sets: "name=value" pairs separated by ";", names as in Timings
// ("dfu_wait_timeout=5;scan_timeout_s=2"); a list takes values separated by "/"
// ("gv_attempts=0.2/0.2/0.2").
inline constexpr const char* SIM_TIMINGS_ENV = "ORVI_SIM_TIMINGS";

// Applies `spec` to `base`. On a name that is not a timing or a value that is not a number, returns false
// and names the culprit in `error`; `base` is then left unchanged.
bool apply_timing_overrides(Timings& base, const QString& spec, QString* error);

// Reads ORVI_SIM_TIMINGS and installs the result as the process-wide timings. False (with `error`) on a
// malformed value, which the caller reports instead of running with limits nobody asked for.
bool apply_sim_timings_from_environment(QString* error);

}  // namespace orvi
