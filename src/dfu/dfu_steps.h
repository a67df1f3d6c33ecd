// The steps that work on the box while it sits in its DFU bootloader: step 3 (the DFU wait and the
// driver), step 4 (programming), step 5 (the go command), and the repair's check that exactly one STM32
// device is in DFU mode. Each takes the session's step context.
#pragma once

#include "dfu/dfu_pairing.h"
#include "step/step_context.h"

#include <optional>

#include <QString>

namespace orvi {

// The box whose DFU device the wait looks for.
struct DfuTarget {
    BoxIdentity box;  // as its COM port showed it before DPL
    // Wait for a DFU device at the box's USB location rather than for any (other boxes of a batch may be
    // in DFU mode too); only where the location is known and the platform lists the DFU devices.
    bool wait_at_location = false;
    // Out: the pairing made once the DFU device was seen (nullopt where the platform cannot list the DFU
    // devices), and the paired device's serial for the programmer's sn= (empty unless certain).
    std::optional<DfuPairing> pairing;
    QString serial;
};

// `target`, when given: once the DFU device is seen it is paired with the box (location first, serials
// as a cross-check), and steps 4 and 5 are then given the paired device's serial as sn=.
bool step_wait_for_dfu(StepContext& ctx, const QString& cli, const QString& vcp, DfuTarget* target = nullptr);
bool step_program_firmware(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& addr,
                           const QString& dfu_serial = {});
bool step_reset_device(StepContext& ctx, const QString& cli, const QString& addr, const QString& dfu_serial = {});
// Repair only, after step 3: refuses (ERROR E_DFU_NOT_SINGLE) unless exactly one DFU device is there.
bool check_single_dfu_device(StepContext& ctx);

}  // namespace orvi
