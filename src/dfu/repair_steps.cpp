// Where a repair differs from an update on the DFU side: the box announced nothing about itself, so
// programming waits for proof that exactly one STM32 device is in DFU mode. (That the box may come back
// on a COM port of another name than the record's is step 6's business, in src/device.)
#include "dfu/dfu_census.h"
#include "dfu/dfu_steps.h"

namespace orvi {

bool check_single_dfu_device(StepContext& ctx) {
    const std::optional<int> count = dfu_device_count();
    if (count && *count == 1) {
        ctx.log(QStringLiteral("✔  Exactly one STM32 device in DFU mode."), LogTag::ok);
        return true;
    }
    ctx.log(count ? QStringLiteral("Repair refused: %1 STM32 devices are in DFU mode; only the Orvi box may be.").arg(*count)
               : QStringLiteral("Repair refused: the number of STM32 devices in DFU mode cannot be established."),
         LogTag::error, reason::E_DFU_NOT_SINGLE);
    ctx.log(QStringLiteral("Nothing was programmed. Disconnect every other device in DFU mode and try again."), LogTag::warn);
    ctx.set_step(Step::wait_for_dfu_device, StepState::error);
    return false;
}

}  // namespace orvi
