// The steps that work on the box while it sits in its DFU bootloader: step 3 (the DFU wait and the
// driver), step 4 (programming), step 5 (the go command), and the repair's check that exactly one STM32
// device is in DFU mode. Each takes the session's step context.
#pragma once

#include "step/step_context.h"

#include <QString>

namespace orvi {

bool step_wait_for_dfu(StepContext& ctx, const QString& cli, const QString& vcp);
bool step_program_firmware(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& addr);
bool step_reset_device(StepContext& ctx, const QString& cli, const QString& addr);
// Repair only, after step 3: refuses (ERROR E_DFU_NOT_SINGLE) unless exactly one DFU device is there.
bool check_single_dfu_device(StepContext& ctx);

}  // namespace orvi
