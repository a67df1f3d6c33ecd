/*
 * Gives each serial port a verdict for the report: "box", "probe" or "other", each with a reason.
 * The checks run in a fixed order: the box list first, then the list of ports to probe, then the
 * bootloader's USB id pair, then ports without USB ids. The output has one verdict per input port,
 * in the same order.
 */
#include "session/port_verdict.h"

namespace orvi {

namespace {

bool listed_in(const QList<PortPair>& list, const QString& device) {
    for (const auto& pair : list) {
        if (pair.first == device) return true;
    }
    return false;
}

// Padded to four digits and upper-cased: 0x483 becomes "0483".
QString hex_id(quint16 id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QString usb_ids_text(const PortEntry& port) {
    // A port missing either id is treated as not USB.
    if (!port.vid || !port.pid) return QStringLiteral("no USB ids (not a USB device)");
    return QStringLiteral("USB %1:%2").arg(hex_id(*port.vid), hex_id(*port.pid));
}

QList<PortVerdict> port_verdicts(const QList<PortEntry>& ports) {
    const QList<PortPair> boxes = stm_ports_of(ports);
    const QList<PortPair> probed = unknown_serial_ports_of(ports);
    QList<PortVerdict> verdicts;
    for (const PortEntry& port : ports) {
        // A port in both lists is reported as a box, because this check comes first.
        if (listed_in(boxes, port.device)) {
            verdicts.append({QStringLiteral("box"), QStringLiteral("its description names STMicroelectronics "
                                                                   "(the maker's virtual COM port driver)")});
        } else if (listed_in(probed, port.device)) {
            verdicts.append({QStringLiteral("probe"), QStringLiteral("a USB serial port without the maker's driver: "
                                                                     "the scan asks it for its version (GV)")});
        } else if (port.vid && port.pid && *port.vid == 0x0483 && *port.pid == 0xdf11) {
            verdicts.append({QStringLiteral("other"), QStringLiteral("the STM32 bootloader (a box in DFU mode): "
                                                                     "--repair programs it")});
        } else if (!port.vid || !port.pid) {
            verdicts.append({QStringLiteral("other"), QStringLiteral("no USB ids (not a USB device)")});
        } else {
            verdicts.append({QStringLiteral("other"), QStringLiteral("not a serial port the scan would try")});
        }
    }
    return verdicts;
}

}  // namespace orvi
