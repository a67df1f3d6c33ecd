#include "device/ports.h"

#include <QSet>
#include <algorithm>

namespace orvi {

namespace {

const QChar EM_DASH(0x2014);

bool is_stm_description(const QString& description) {
    return description.toLower().contains(QLatin1String("stm"));
}

bool is_usb_serial_description(const QString& description) {
    const QString low = description.toLower();
    for (const char* word : {"usb serial", "usb-serial", "serial device", "com port"}) {
        if (low.contains(QLatin1String(word))) return true;
    }
    return false;
}

// The STM32 bootloader (USB 0483:DF11) is no serial port even when the enumeration lists it (its
// description, "STM32  BOOTLOADER", reads like the box's): it can be neither opened nor probed, and a box
// in it is a case for the repair, not for an update.
bool is_dfu_bootloader(const PortEntry& port) {
    return port.vid && port.pid && *port.vid == 0x0483 && *port.pid == 0xdf11;
}

// Windows translates the inbox USB serial driver's description ("Serielles USB-Gerät" in German,
// "Périphérique série USB" in French), so the English words miss a driverless box on a localised PC. The
// USB ids are never translated: any USB port that is not an STM port might be a box and is probed. Ports
// without USB ids (Bluetooth links, built-in UARTs) still need an English wording.
bool might_be_box(const PortEntry& port) {
    return port.vid.has_value() || is_usb_serial_description(port.description);
}

}  // namespace

qint64 port_sort_key(const QString& device) {
    QString digits;
    for (const QChar c : device) {
        if (c.isDigit() && c.unicode() < 128) digits += c;
    }
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const qint64 key = digits.left(18).toLongLong(&ok);
    return ok ? key : 0;
}

QList<PortEntry> sorted_ports(QList<PortEntry> ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        return port_sort_key(a.device) < port_sort_key(b.device);
    });
    return ports;
}

QList<PortPair> stm_ports_of(const QList<PortEntry>& ports) {
    QList<PortPair> result;
    for (const PortEntry& port : sorted_ports(ports)) {
        if (is_stm_description(port.description) && !is_dfu_bootloader(port)) {
            result.append({port.device, port.description});
        }
    }
    return result;
}

QList<PortPair> unknown_serial_ports_of(const QList<PortEntry>& ports) {
    QSet<QString> stm_devices;
    for (const auto& [device, description] : stm_ports_of(ports)) stm_devices.insert(device);
    QList<PortPair> result;
    for (const PortEntry& port : sorted_ports(ports)) {
        if (!stm_devices.contains(port.device) && !is_dfu_bootloader(port) && might_be_box(port)) {
            result.append({port.device, port.description});
        }
    }
    return result;
}

QStringList all_ports_display_of(const QList<PortEntry>& ports) {
    QStringList result;
    for (const PortEntry& port : sorted_ports(ports)) {
        result.append(QStringLiteral("%1  %2  %3").arg(port.device, EM_DASH, port.description));
    }
    if (result.isEmpty()) result.append(no_ports_entry());
    return result;
}

QList<PortPair> stm_ports() { return stm_ports_of(platform().list_ports()); }

QList<PortPair> unknown_serial_ports() {
    // The STM set comes from its own fresh enumeration, as a separate look at the ports.
    QSet<QString> stm_devices;
    for (const auto& [device, description] : stm_ports()) stm_devices.insert(device);
    QList<PortPair> result;
    for (const auto& [device, description] : unknown_serial_ports_of(platform().list_ports())) {
        if (!stm_devices.contains(device)) result.append({device, description});
    }
    return result;
}

QStringList all_ports_display() { return all_ports_display_of(platform().list_ports()); }

QString no_ports_entry() { return QStringLiteral("(no ports found)"); }

QString port_device(const QString& text) {
    const qsizetype dash = text.indexOf(EM_DASH);
    return (dash < 0 ? text : text.left(dash)).trimmed();
}

bool wait_for_vcp(const QString& port, double timeout, const std::function<bool()>& abort_fn,
                  const std::function<void(int tick)>& progress_fn) {
    const auto named = [&port](const QList<PortEntry>& ports) -> std::optional<QString> {
        for (const PortEntry& entry : ports) {
            if (entry.device == port) return port;
        }
        return std::nullopt;
    };
    return wait_for_port(timeout, abort_fn, progress_fn, named).has_value();
}

}  // namespace orvi
