/*
 * Counts the connected STM32 DFU devices in more than one way and reports the largest count. The
 * port list is matched on its formatted vendor and product ids. The pnputil or wmic output is
 * scanned for distinct DFU instance ids. dfu_device_count combines these, using wmic only when
 * pnputil gives no answer.
 */
#include "dfu/dfu_census.h"

#include "host/timings.h"
#include "host/windows_tools.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace orvi {

namespace {

// Zero-padded four-digit hex, so 0x483 becomes "0483" for the string comparison with DFU_VID and
// DFU_PID.
QString hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

// The distinct instance ids of DFU devices in a text: "USB\VID_0483&PID_DF11\<serial>", however a tool
// quotes or escapes the backslashes around it.
int count_instance_ids(const QString& output) {
    // The backslash class with + matches one backslash or an escaped run of them. The captured
    // serial is upper-cased before it goes into the set, so one device listed in two cases counts
    // once.
    static const QRegularExpression id(QStringLiteral("VID_0483&PID_DF11[\\\\]+([A-Z0-9&_.]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    QSet<QString> serials;
    auto it = id.globalMatch(output);
    while (it.hasNext()) serials.insert(it.next().captured(1).toUpper());
    return static_cast<int>(serials.size());
}

}  // namespace

int count_dfu_ports(const QList<PortEntry>& ports) {
    return static_cast<int>(std::count_if(ports.begin(), ports.end(), [](const PortEntry& port) {
        return port.vid && port.pid && *port.vid != 0 && *port.pid != 0 && hex4(*port.vid) == DFU_VID &&
               hex4(*port.pid) == DFU_PID;
    }));
}

int count_dfu_in_pnputil_output(const QString& output) { return count_instance_ids(output); }

int count_dfu_in_wmic_output(const QString& output) { return count_instance_ids(output); }

std::optional<int> dfu_device_count() {
    int listed = 0;
    try {
        listed = count_dfu_ports(platform().list_ports());
    } catch (const PlatformError&) {
        // The tools below still count.
    }
    // Off Windows the port-list count is the whole answer, zero included, so this path never
    // returns nullopt.
    if (!platform().is_windows()) return listed;
    std::optional<int> counted;
    const ToolResult pnputil = run_tool_command(pnputil_enum_devices_command(), timings().pnputil_detect_timeout);
    if (pnputil.ok()) {
        counted = count_dfu_in_pnputil_output(pnputil.output);
    } else {
        const ToolResult wmic = run_tool_command(wmic_usb_dependents_command(), timings().wmic_timeout);
        if (wmic.ok()) counted = count_dfu_in_wmic_output(wmic.output);
    }
    // The largest count wins. For example, pnputil counts 2 and the port list 1, so the result is
    // 2.
    if (counted) return std::max(*counted, listed);
    if (listed > 0) return listed;
    return std::nullopt;
}

}  // namespace orvi
