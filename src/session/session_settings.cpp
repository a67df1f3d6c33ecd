#include "session/session_settings.h"

#include "device/ports.h"

#include <QFileInfo>

namespace orvi {

namespace {

bool is_existing_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

QStringList validate_settings(const SessionSettings& settings) {
    QStringList errors;
    if (!is_existing_file(settings.cli)) {
        errors << QStringLiteral("STM32CubeProgrammer CLI not found.\nPlease install STM32CubeProgrammer from ST's website.");
    }
    if (!is_existing_file(settings.bin_file)) errors << QStringLiteral("Firmware file not found.");
    // A repair may run without a port: the box is in DFU mode, and its COM port may come back under a new name.
    // The port list's placeholder for an empty list names no port either.
    const QString port = port_device(settings.vcp);
    if ((port.isEmpty() || port == no_ports_entry()) && !settings.repair) {
        errors << QStringLiteral("No device port selected.");
    }
    return errors;
}

}  // namespace orvi
