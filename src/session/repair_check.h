// Whether a face may offer to repair a box left in DFU mode. Every STM32 device in its bootloader looks
// the same, so only the record written by the session that left the Orvi box there tells it apart:
// repair is offered for exactly one DFU device together with a record younger than 24 hours, never for
// two or more. A box on its COM port wins over all of this; faces look for one first.
#pragma once

#include "session/dfu_record.h"

#include <optional>

namespace orvi {

enum class RepairVerdict {
    no_dfu_device,    // nothing in DFU mode, or the count could not be established
    offer,            // exactly one DFU device and a fresh record
    no_record,        // exactly one DFU device, but no fresh record: not known to be an Orvi box
    several_devices,  // two or more DFU devices: never repair
};

struct RepairCheck {
    RepairVerdict verdict = RepairVerdict::no_dfu_device;
    std::optional<int> dfu_devices;
    std::optional<DfuRecord> record;  // the fresh record, when there is one
    QString record_problem;           // not empty: a record file was there and is ignored (why)
};

// Pure: the verdict from a count and what reading the record gave.
RepairCheck judge_repair(std::optional<int> dfu_devices, const DfuRecordRead& read, const QDateTime& now_utc);
// Pure: the same with every record found (the single-box one and the boxes' of a batch) and the one DFU
// device as its USB listing shows it: the record is the one pick_dfu_record takes for that device; with
// several records and none certain, no record (the repair would need the user's word, never a guess).
RepairCheck judge_repair(std::optional<int> dfu_devices, const QList<DfuRecordRead>& reads,
                         const std::optional<DfuDeviceId>& device, const QDateTime& now_utc);

// Counts the DFU devices and reads the record. Blocking (runs the detection tools): never on the UI
// thread. It logs nothing; the caller decides where a record problem is reported.
RepairCheck check_for_repair(const QDateTime& now_utc = QDateTime::currentDateTimeUtc());

}  // namespace orvi
