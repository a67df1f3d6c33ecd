// The steps that work over the box's virtual COM port: step 1 (the version before), step 2 (DPL), step 6
// (the port coming back) and step 7 (the version after). Each takes the session's step context.
#pragma once

#include "step/step_context.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvi {

bool step_pre_gv_check(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& vcp,
                       const QString& baud);
bool step_enter_dpl(StepContext& ctx, const QString& vcp, const QString& baud);
bool step_wait_for_vcp_reboot(StepContext& ctx, const QString& vcp);
// Repair step 6: the record's port, or else the one STM port not in `baseline` (taken before the go
// command). The port the box came back on, or nullopt.
std::optional<QString> step_wait_for_repaired_box(StepContext& ctx, const QString& vcp, const QStringList& baseline);
// (verified, version read); the step fails only when the port would not open.
std::pair<bool, std::optional<QString>> step_verify_gv(StepContext& ctx, const QString& vcp, const QString& baud);

}  // namespace orvi
