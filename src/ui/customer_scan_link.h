// What the windows' background looks (the customer scan's probe lives in the engine's DeviceScan) share
// with their window: the link a thread posts through, and how long such a look may still take.
#pragma once

#include "session/scan_link.h"

namespace orvi::customer {

using orvi::probe_budget_s;
using ScanLink = orvi::ScanLink;

// The longest a look for a box left in DFU mode may still take: pnputil, then wmic when pnputil fails.
inline double repair_check_budget_s() { return timings().pnputil_detect_timeout + timings().wmic_timeout + 1.5; }

}  // namespace orvi::customer
