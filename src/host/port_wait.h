// The clock of the polling waits, and the one loop that waits for a serial port to be listed: the box's
// COM port coming back after the go command, under its old name or (in a repair) a new one.
#pragma once

#include "host/platform.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace orvi {

// Monotonic seconds used by the waits and the DFU detection's rate limits. Tests install a clock they
// drive; an empty function restores the steady clock.
double detection_now();
void set_detection_clock_for_testing(std::function<double()> clock);

// Polls the platform's serial-port list until pick(list) names a port (returned), or the limit passes or
// abort_fn() says so (nullopt). progress_fn(tick) on every new whole second since the start. The limit is
// tested at the top of each pass; a listing that fails counts as no port this pass.
using PortPick = std::function<std::optional<QString>(const QList<PortEntry>& ports)>;
std::optional<QString> wait_for_port(double timeout, const std::function<bool()>& abort_fn,
                                     const std::function<void(int tick)>& progress_fn, const PortPick& pick);

}  // namespace orvi
