// Serial port discovery: which ports are surely a box (maker's driver), which might be one and must be
// probed (a USB port of another maker's description, or a generic USB-serial description), and the
// display list of the developer window.
#pragma once

#include "host/platform.h"
#include "host/port_wait.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace orvi {

using PortPair = std::pair<QString, QString>;  // (device, description)

// Numeric key of a device name: all its digits read as one integer (COM12 -> 12); 0 without digits.
qint64 port_sort_key(const QString& device);
// Stable sort by that key.
QList<PortEntry> sorted_ports(QList<PortEntry> ports);

// Pure classification of an enumeration (tests feed tables of ports).
QList<PortPair> stm_ports_of(const QList<PortEntry>& ports);
QList<PortPair> unknown_serial_ports_of(const QList<PortEntry>& ports);
QStringList all_ports_display_of(const QList<PortEntry>& ports);

// The same over a fresh enumeration of the platform's ports. Enumeration errors propagate.
QList<PortPair> stm_ports();
QList<PortPair> unknown_serial_ports();
QStringList all_ports_display();

// Polls until a listed serial port has the device name `port` (true), or the limit passes or abort_fn()
// says so (false). progress_fn(tick) on every new tick.
bool wait_for_vcp(const QString& port, double timeout, const std::function<bool()>& abort_fn,
                  const std::function<void(int tick)>& progress_fn);

// The port list's only entry when no port is listed: a placeholder, never a port.
QString no_ports_entry();

// The device part of a display text ("COM3  —  STMicroelectronics ...") or the trimmed text.
QString port_device(const QString& text);

}  // namespace orvi
