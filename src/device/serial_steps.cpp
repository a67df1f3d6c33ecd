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

bool UpdateSession::_step_pre_gv_check(const QString&, const QString&, const QString&, const QString&) {
    return unavailable(*this, 1);
}
bool UpdateSession::_step_enter_dpl(const QString&, const QString&) { return unavailable(*this, 2); }
std::pair<bool, std::optional<QString>> UpdateSession::_step_verify_gv(const QString&, const QString&) {
    return {unavailable(*this, 7), std::nullopt};
}

}  // namespace orvi
