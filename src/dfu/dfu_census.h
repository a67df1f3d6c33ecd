// How many STM32 DFU devices are connected. Presence is not enough before programming a device that
// announced nothing about itself: every STM32 in its bootloader looks the same (USB 0483:DF11), so a
// repair programs only when exactly one is there. The methods that can count are the port list,
// pnputil and wmic (the PowerShell presence script only answers yes or no).
#pragma once

#include "host/platform.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvi {

// Pure counts over what a method saw (tests feed them tables).
int count_dfu_ports(const QList<PortEntry>& ports);
int count_dfu_in_pnputil_output(const QString& output);  // distinct instance ids
int count_dfu_in_wmic_output(const QString& output);     // distinct device paths

// The number of STM32 DFU devices now: the largest count of the port list and of pnputil (or, when
// pnputil gives no answer, wmic). nullopt when no counting method answered and the port list saw none,
// so "unknown" is never mistaken for "none" or "one". Blocking (runs tools): never on the UI thread.
std::optional<int> dfu_device_count();

}  // namespace orvi
