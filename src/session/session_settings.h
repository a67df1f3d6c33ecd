// The settings a session runs with, and what must hold before one may start.
#pragma once

#include "dfu/dfu_pairing.h"
#include "session/dfu_gate.h"
#include "session/dfu_record.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvi {

// Taken on the UI thread when a session starts, trimmed.
struct SessionSettings {
    QString cli;       // programmer path
    QString bin_file;  // firmware image
    QString addr;      // flash address
    QString baud;      // baud rate as text
    QString vcp;       // the box's COM port (device name); for a repair the record's, possibly empty
    // Set for a repair session: the box is already in DFU mode, and the chain starts at step 3.
    struct Repair {
        std::optional<DfuRecord> record;  // nullopt: programming a DFU device without a record (developer)
    };
    std::optional<Repair> repair;
    // The box's USB location and CDC serial as its COM port showed them; looked up from the port list
    // when the session starts if both are empty.
    QString usb_location = {};
    QString usb_serial = {};
    // Set for the boxes of a batch: the gate their DFU phases pass (the boxes wait before DPL while it
    // is closed), and their DFU wait looks for the device at their own USB location.
    std::shared_ptr<DfuGate> dfu_gate = {};
};

// What stands in the way of a session with `settings`, in the words the faces show; empty when nothing does.
QStringList validate_settings(const SessionSettings& settings);

}  // namespace orvi
