#include "session/session.h"

namespace orvi {

void UpdateSession::_log_diagnostics_header() {}
void UpdateSession::_log_session_metadata(const QString&, const QString&) {}
void UpdateSession::_log_failure_dump() {}

}  // namespace orvi
