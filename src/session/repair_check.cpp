#include "session/repair_check.h"

#include "dfu/dfu_census.h"
#include "host/platform.h"

namespace orvi {

namespace {
constexpr quint16 DFU_VID_ID = 0x0483;  // STM32 in its bootloader
constexpr quint16 DFU_PID_ID = 0xDF11;
}  // namespace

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

RepairCheck judge_repair(std::optional<int> dfu_devices, const QList<DfuRecordRead>& reads,
                         const std::optional<DfuDeviceId>& device, const QDateTime& now_utc) {
    QList<DfuRecord> fresh;
    QStringList problems;
    for (const DfuRecordRead& read : reads) {
        if (!read.problem.isEmpty()) problems << read.problem;
        if (read.record && dfu_record_is_fresh(*read.record, now_utc)) fresh << *read.record;
    }
    bool ambiguous = false;
    DfuRecordRead picked;
    picked.record = pick_dfu_record(fresh, device, &ambiguous);
    if (ambiguous) {
        problems << QStringLiteral("%1 records of boxes left in DFU mode, none known to belong to this DFU device")
                        .arg(fresh.size());
    }
    picked.problem = problems.join(QStringLiteral("; "));
    return judge_repair(dfu_devices, picked, now_utc);
}

RepairCheck check_for_repair(const QDateTime& now_utc) {
    const std::optional<int> count = dfu_device_count();
    // The records only matter when a DFU device is there; reading them costs next to nothing anyway, and
    // a broken one is worth reporting once it would have mattered.
    if (!count || *count == 0) return judge_repair(count, DfuRecordRead{}, now_utc);
    std::optional<DfuDeviceId> device;
    if (*count == 1) {
        try {
            const auto devices = platform().usb_devices(DFU_VID_ID, DFU_PID_ID);
            if (devices && devices->size() == 1) device = DfuDeviceId{devices->first().location, devices->first().serial};
        } catch (const PlatformError&) {
            // Not listed: only a single record that names no other box is taken.
        }
    }
    return judge_repair(count, read_dfu_records(), device, now_utc);
}

}  // namespace orvi
