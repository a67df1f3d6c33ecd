/*
 * Works out which present DFU device belongs to a box, and builds a box's identity from the port
 * list. pair_dfu_device keeps the devices at the box's location, checks the serial of the single
 * match, then scans every other device for clashing serials. It returns either the device with an
 * empty doubt or no device with a log text. box_identity_of supplies the location and serial that
 * it compares against.
 */
#include "dfu/dfu_pairing.h"

#include "dfu/programmer.h"

namespace orvi {

DfuPairing pair_dfu_device(const BoxIdentity& box, const QList<UsbDevice>& dfu_devices) {
    // Every uncertain outcome goes through this lambda, so a result with a doubt never carries a
    // device.
    const auto doubt = [](const QString& text) { return DfuPairing{std::nullopt, text}; };
    if (box.location.isEmpty()) return doubt(QStringLiteral("the box's USB location is not known"));
    QList<UsbDevice> here;
    for (const UsbDevice& device : dfu_devices) {
        if (device.location == box.location) here.append(device);
    }
    if (here.isEmpty()) return doubt(QStringLiteral("no DFU device at the box's USB location %1").arg(box.location));
    // Location alone cannot tell two devices apart: two devices at location X give "2 DFU devices
    // at the box's USB location X".
    if (here.size() > 1) {
        return doubt(QStringLiteral("%1 DFU devices at the box's USB location %2").arg(here.size()).arg(box.location));
    }
    const UsbDevice& device = here.first();
    if (!is_usable_usb_serial(device.serial)) {
        return doubt(device.serial.isEmpty()
                         ? QStringLiteral("the DFU device at %1 reports no serial number").arg(box.location)
                         : QStringLiteral("the DFU device at %1 reports a serial number the programmer cannot be given")
                               .arg(box.location));
    }
    // Devices at the box's location are skipped here: the size check left exactly one there, the
    // matched device itself.
    for (const UsbDevice& other : dfu_devices) {
        if (other.location == box.location) continue;
        if (other.serial.compare(device.serial, Qt::CaseInsensitive) == 0) {
            return doubt(QStringLiteral("two DFU devices report the serial number %1 (at %2 and %3)")
                             .arg(device.serial, box.location, other.location));
        }
        // This runs only when the box's CDC serial is known.
        if (!box.serial.isEmpty() && other.serial.compare(box.serial, Qt::CaseInsensitive) == 0) {
            return doubt(QStringLiteral("the box's serial number %1 is reported by a DFU device at %2, not at %3")
                             .arg(box.serial, other.location, box.location));
        }
    }
    return {device, QString()};
}

BoxIdentity box_identity_of(const QString& port, const QList<PortEntry>& ports) {
    for (const PortEntry& entry : ports) {
        // Port names match ignoring case, so "com7" finds "COM7", and the first matching entry
        // wins. The result keeps the caller's spelling of the port.
        if (entry.device.compare(port, Qt::CaseInsensitive) == 0) return {port, entry.usb_location, entry.usb_serial};
    }
    return {port, QString(), QString()};
}

}  // namespace orvi
