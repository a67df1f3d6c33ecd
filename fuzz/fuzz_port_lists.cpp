// Serial port enumerations as the system reports them (names and descriptions come from drivers and USB
// descriptors): sorting, the box and might-be-a-box classifications, and the display texts of the
// developer window with the device read back from them. The input is a ports file of the simulated
// platform, the one place such lists come from outside here.
// Invariants: the two classifications never share a device; sorting is by the numeric key and stable;
// the device read back from a display text is the device it was made from.
#include "device/ports.h"
#include "fuzz_support.h"
#include "host/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QList<orvi::PortEntry> ports;
    for (const orvi::SimPortLine& line : orvi::parse_sim_ports(
             QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)))) {
        ports.append(line.entry);
    }

    const QList<orvi::PortEntry> sorted = orvi::sorted_ports(ports);
    ORVI_FUZZ_CHECK(sorted.size() == ports.size());
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        ORVI_FUZZ_CHECK(orvi::port_sort_key(sorted[i - 1].device) <= orvi::port_sort_key(sorted[i].device));
    }
    for (const orvi::PortEntry& port : ports) ORVI_FUZZ_CHECK(orvi::port_sort_key(port.device) >= 0);

    const QList<orvi::PortPair> boxes = orvi::stm_ports_of(ports);
    const QList<orvi::PortPair> maybe = orvi::unknown_serial_ports_of(ports);
    for (const auto& box : boxes) {
        for (const auto& other : maybe) ORVI_FUZZ_CHECK(other.first != box.first);
    }

    const QStringList shown = orvi::all_ports_display_of(ports);
    ORVI_FUZZ_CHECK(shown.size() == std::max<qsizetype>(1, sorted.size()));
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (sorted[i].device.contains(QChar(0x2014))) continue;  // a name with an em dash cannot round-trip
        ORVI_FUZZ_CHECK(orvi::port_device(shown[i]) == sorted[i].device);
    }
    return 0;
}
