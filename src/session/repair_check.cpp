#include "session/repair_check.h"

#include "dfu/dfu_census.h"

namespace orvi {

RepairCheck judge_repair(std::optional<int> dfu_devices, const DfuRecordRead& read, const QDateTime& now_utc) {
    RepairCheck check;
    check.dfu_devices = dfu_devices;
    check.record_problem = read.problem;
    if (read.record && dfu_record_is_fresh(*read.record, now_utc)) check.record = read.record;
    if (!dfu_devices || *dfu_devices == 0) {
        check.verdict = RepairVerdict::no_dfu_device;
    } else if (*dfu_devices > 1) {
        check.verdict = RepairVerdict::several_devices;
    } else {
        check.verdict = check.record ? RepairVerdict::offer : RepairVerdict::no_record;
    }
    return check;
}

RepairCheck check_for_repair(const QDateTime& now_utc) {
    const std::optional<int> count = dfu_device_count();
    // The record only matters when a DFU device is there; reading it costs next to nothing anyway, and a
    // broken one is worth reporting once it would have mattered.
    return judge_repair(count, count && *count > 0 ? read_dfu_record() : DfuRecordRead{}, now_utc);
}

}  // namespace orvi
