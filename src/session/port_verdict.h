// What the scan makes of each serial port, with the reason, for --list and --check-pc: a port is never
// shown as "not a box" without saying why.
#pragma once

#include "device/ports.h"

#include <QList>
#include <QString>

namespace orvi {

struct PortVerdict {
    QString kind;  // box, probe, other
    QString why;   // why the scan takes it, probes it, or leaves it alone
};

// The verdict on each of `ports` (all the ports listed together: a port's kind depends on the others only
// through the scan's own lists).
QList<PortVerdict> port_verdicts(const QList<PortEntry>& ports);

// "USB 0483:5740", or "no USB ids (not a USB device)".
QString usb_ids_text(const PortEntry& port);

}  // namespace orvi
