#include "session/session.h"

namespace orvi {

namespace {
bool unavailable(UpdateSession& session, int step) {
    session._active_step = step;
    session._log(QStringLiteral("Step %1 is not available in this build.").arg(step), LogTag::error);
    session._set_step(step - 1, StepState::error);
    return false;
}
}  // namespace

bool UpdateSession::_step_wait_for_dfu(const QString&, const QString&) { return unavailable(*this, 3); }
bool UpdateSession::_step_program_firmware(const QString&, const QString&, const QString&) {
    return unavailable(*this, 4);
}
bool UpdateSession::_step_reset_device(const QString&, const QString&) { return unavailable(*this, 5); }
bool UpdateSession::_step_wait_for_vcp_reboot(const QString&) { return unavailable(*this, 6); }
std::pair<bool, QString> UpdateSession::_run_cli(const QStringList&) { return {false, {}}; }

}  // namespace orvi
