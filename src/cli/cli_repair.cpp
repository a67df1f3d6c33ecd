// --repair: the console's wording of the look for a box left in DFU mode. A box on its COM port is
// updated, not repaired; two devices in DFU mode are never programmed; one without a record only with
// --yes, since any STM32 in its bootloader looks the same.
#include "cli/cli_app.h"

#include "device/ports.h"

namespace orvi::cli {

void CliApp::find_box_in_dfu() {
    phase_ = Phase::scanning;
    // A box on its COM port is updated, not repaired: it still runs its firmware.
    QList<PortPair> boxes;
    try {
        boxes = stm_ports();
    } catch (const std::exception&) {
    }
    if (!boxes.isEmpty()) {
        printer_.notice(QStringLiteral("A box is on its COM port (%1): it is not in DFU mode. Run without --repair to "
                                       "update it.")
                            .arg(boxes.first().first));
        end_run(no_session_result(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("box_on_com_port")));
        return;
    }
    printer_.device_status(QStringLiteral("⏳  Looking for a box left in DFU mode..."), QString());
    controller_.repair_look().start();
}

void CliApp::begin_repair(RepairFinding finding, const RepairCheck& check) {
    switch (finding) {
    case RepairFinding::count_unknown:
    case RepairFinding::no_device:
        printer_.device_status(QStringLiteral("✘  No device in DFU mode found"), QString());
        end_without_session(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("no_dfu_device"));
        return;
    case RepairFinding::several_devices:
        // With two devices in DFU mode the wrong one could be programmed: never.
        printer_.device_status(QStringLiteral("⚠  More than one device in update mode"),
                               QStringLiteral("Disconnect every device in update mode except the Orvi box, then run "
                                              "again."));
        end_without_session(QStringLiteral("NO_BOX"), EXIT_NO_BOX, QStringLiteral("several_dfu_devices"));
        return;
    case RepairFinding::unrecorded_device:
        if (!options_.yes) {
            printer_.notice(QStringLiteral("A device in DFU mode was found, but no record says an Orvi box was left "
                                           "there. Any STM32 device in DFU mode would be programmed; run again "
                                           "with --repair --yes to program it anyway."));
            end_without_session(QStringLiteral("USAGE"), EXIT_USAGE, QStringLiteral("no_record"));
            return;
        }
        break;
    case RepairFinding::recorded_device:
        break;
    }
    SessionSettings settings = settings_;
    settings.repair = SessionSettings::Repair{check.record};
    launch(settings);
}

}  // namespace orvi::cli
