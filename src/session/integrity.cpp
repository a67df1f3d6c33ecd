#include "session/session.h"

namespace orvi {

bool UpdateSession::_verify_firmware_hash(const QString&) {
    _log(QStringLiteral("Firmware integrity check is not available in this build."), LogTag::error);
    return false;
}

}  // namespace orvi
