// Which DFU device is this box? A box is known by its COM port's USB location (its hub port path, which
// stays the same when the box re-enumerates as its DFU device) and its CDC serial number. The pairing
// takes the location first and the serial numbers as a cross-check, and never guesses: whatever leaves a
// doubt makes it uncertain, and an uncertain box is updated alone (no other box in DFU mode meanwhile).
// Pure functions.
#pragma once

#include "host/platform.h"

#include <QList>
#include <QString>
#include <optional>

namespace orvi {

// What is known of a box from its COM port, before it leaves it.
struct BoxIdentity {
    QString port;      // COM7
    QString location;  // empty when unknown
    QString serial;    // the CDC serial; empty when unknown
};

struct DfuPairing {
    std::optional<UsbDevice> device;  // set when the pairing is certain
    QString doubt;                    // why it is not (a log text), empty when it is
    bool certain() const { return device.has_value(); }
};

// Pairs `box` with one of the present DFU devices `dfu_devices`. Certain only when:
//  - the box's location is known and exactly one DFU device sits there;
//  - that device reports a serial the programmer can be given (is_usable_usb_serial) and no other
//    present DFU device reports the same serial (sn= would not tell them apart);
//  - the box's CDC serial, when known, is not reported by a DFU device somewhere else (the box would be
//    in two places).
// A DFU serial that differs from the CDC serial is no doubt: on many chip families the bootloader
// reports another one.
DfuPairing pair_dfu_device(const BoxIdentity& box, const QList<UsbDevice>& dfu_devices);

// The box of `port` as the port list shows it (location and serial empty when it is not listed).
BoxIdentity box_identity_of(const QString& port, const QList<PortEntry>& ports);

}  // namespace orvi
