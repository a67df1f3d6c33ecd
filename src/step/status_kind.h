// Moments of a session that a face may tell its user about in its own words, beside the status line. The
// engine only reports them; the customer window words them, the other faces let them pass.
#pragma once

#include <QString>

namespace orvi {

enum class StatusKind {
    installing_driver,  // the DFU driver is being installed: Windows may ask for administrator permission
    driver_installed,   // the driver is in and the device answers with it: programming follows
};

// The kind's name, for tests and traces.
inline QString status_kind_name(StatusKind kind) {
    switch (kind) {
    case StatusKind::installing_driver: return QStringLiteral("installing_driver");
    case StatusKind::driver_installed: return QStringLiteral("driver_installed");
    }
    return QString();
}

}  // namespace orvi
