// --list: every port with what the updater would make of it (the box, a port it would probe, another).
#include "cli/cli_app.h"

#include "device/ports.h"
#include "host/platform.h"

namespace orvi::cli {

void CliApp::list_ports() {
    QList<PortEntry> ports;
    try {
        ports = sorted_ports(platform().list_ports());
    } catch (const std::exception& error) {
        printer_.notice(QStringLiteral("Port enumeration failed: %1").arg(QString::fromLocal8Bit(error.what())));
        Q_EMIT finished(EXIT_FAIL);
        return;
    }
    const QList<PortPair> boxes = stm_ports_of(ports);
    const QList<PortPair> probed = unknown_serial_ports_of(ports);
    const auto listed_in = [](const QList<PortPair>& list, const QString& device) {
        for (const auto& pair : list) {
            if (pair.first == device) return true;
        }
        return false;
    };
    QList<ListedPort> listed;
    for (const PortEntry& entry : ports) {
        const QString kind = listed_in(boxes, entry.device)    ? QStringLiteral("box")
                             : listed_in(probed, entry.device) ? QStringLiteral("probe")
                                                               : QStringLiteral("other");
        listed.append({entry, kind});
    }
    printer_.port_list(listed);
    Q_EMIT finished(EXIT_PASS);
}

}  // namespace orvi::cli
