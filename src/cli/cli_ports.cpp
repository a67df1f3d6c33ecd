// --list: every port with what the updater would make of it (the box, a port it would probe, another).
#include "cli/cli_app.h"
#include "session/port_verdict.h"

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
    const QList<PortVerdict> verdicts = port_verdicts(ports);
    QList<ListedPort> listed;
    for (qsizetype i = 0; i < ports.size(); ++i) listed.append({ports[i], verdicts[i].kind, verdicts[i].why});
    printer_.port_list(listed);
    Q_EMIT finished(EXIT_PASS);
}

}  // namespace orvi::cli
