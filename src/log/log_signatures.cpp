/*
 * Holds the known session endings as one constant list, built on the first call to signature_table
 * and shared by reference with every later caller. Each entry names the result, reason and step a
 * session's result line must have (empty for any), then the line patterns that must, may or must
 * not appear, then the title, explanation and next action support reads. Entries that share a
 * result, reason and step are kept apart only by their patterns, so a new entry's all_of, any_of
 * and none_of must be checked against its neighbours'. Seven entries carry no patterns and fit on
 * result and reason alone; cut_off fits on its result alone.
 */
#include "log/log_signatures.h"

namespace orvi {

namespace {
// Positional aggregate initialisation: the ten arguments land in Signature's fields in declaration
// order, and every field but the three lists is a QString, so a reordered header or a swapped
// argument still compiles and silently puts, say, the reason into the step.
Signature sig(QString id, QString title, QString result, QString reason, QString step, QStringList all_of,
              QStringList any_of, QStringList none_of, QString explanation, QString next_action) {
    // Parameters are taken by value and moved into place, so each literal in the table becomes a
    // QString or QStringList once and is not copied again.
    return {std::move(id),     std::move(title),   std::move(result),      std::move(reason),     std::move(step),
            std::move(all_of), std::move(any_of),  std::move(none_of),     std::move(explanation), std::move(next_action)};
}
// The result values the table compares with a session's result; the cut-off entry spells its "CUT
// OFF" in place.
const QString FAIL = QStringLiteral("FAIL");
const QString ABORTED = QStringLiteral("ABORTED");
const QString PASS = QStringLiteral("PASS");
// A WARN-level pattern, so it matches only WARN message lines. It is required by
// user_abort_immediate and excluded by programmer_error, box_not_back and unexpected_error, so a
// session stopped at once by the user fits the first rather than any of those whose result, reason
// or step it might also share.
const QString ABORTED_NOW = QStringLiteral("WARN:Aborted by user.");
}  // namespace

// Function-local static: built once on the first call (thread-safe since C++11), then kept until
// the program ends, so the returned reference never dangles.
const QList<Signature>& signature_table() {
    // Worked example of keeping entries apart: three FAIL entries share E_DFU_NOT_FOUND at step 3.
    // Both "No GV response" and "No DPL response" warnings and no unexpected reply fit box_silent.
    // An "Unexpected DPL response" warning fits garbage_on_port. "DFU device not detected." with
    // neither excluded warning fits dfu_not_found. Likewise port_held at step 2 excludes "for GV
    // after", which port_gone_after_update at step 7 requires. Reason "-" (box_not_back) needs a
    // result line with no reason, since ReadSession writes "-" for none.
    static const QList<Signature> table{
        sig("integrity_missing", "Firmware manifest missing", FAIL, "E_INTEGRITY_MISSING", "", {}, {}, {},
            "The installed package has no SHA-256 manifest beside its firmware image, so the program refused to "
            "flash. Nothing touched the box.",
            "Have the customer reinstall the updater from the original installer (an antivirus program may have "
            "removed the file)."),
        sig("integrity_bad", "Firmware image damaged or unreadable", FAIL, "E_INTEGRITY_BAD", "", {}, {}, {},
            "The firmware image does not match its manifest, or could not be read, so the program refused to "
            "flash. Nothing touched the box.",
            "Have the customer reinstall the updater; if it comes back, the installer itself is damaged."),
        sig("legacy_box", "Older KT-7100 box", FAIL, "E_HW_LEGACY", "1", {"ERROR:HW_DETECTED: KT-7100"}, {}, {},
            "The box reported firmware below 0.300: it is an older KT-7100, which this updater cannot update. "
            "Nothing was changed on the box.",
            "Use the separate KT-7100 procedure."),
        sig("port_held", "COM port held by another program", FAIL, "E_PORT_OPEN", "2", {"ERROR:Cannot open "}, {},
            {"for GV after"},
            "The box's port {port} could not be opened to switch it into update mode: {error}. {holder} "
            "Nothing was sent to the box.",
            "Have the customer close the program holding the port (or restart the PC), check the cable, and "
            "run the update again."),
        sig("port_write_failed", "COM port failed while sending", FAIL, "E_PORT_OPEN", "2", {"ERROR:Cannot send DPL to "},
            {}, {},
            "The port {port} opened but the switch command could not be sent: {error}. The USB connection "
            "dropped or the box was unplugged. Nothing reached the box.",
            "Have the customer check the cable (straight into the PC, no hub) and run the update again."),
        sig("port_gone_after_update", "Port not usable after programming", FAIL, "E_PORT_OPEN", "7",
            {"ERROR:for GV after"}, {}, {},
            "The new firmware was programmed and the box came back, but its port {port} could not be opened to "
            "read the version: {error}.",
            "Have the customer switch the box off and on and run the update again; step 1 then shows the "
            "version it runs."),
        sig("box_silent", "Box did not answer", FAIL, "E_DFU_NOT_FOUND", "3",
            {"WARN:No GV response after multiple attempts", "WARN:No DPL response"}, {},
            {"WARN:Unexpected DPL response"},
            "The box on {port} answered neither the version request nor the switch command, and no DFU device "
            "appeared: its firmware is hung, or the port is not the box.",
            "Have the customer switch the box off and on, make sure the port is the Orvi box, and run the "
            "update again."),
        sig("garbage_on_port", "Noise on the port", FAIL, "E_DFU_NOT_FOUND", "3", {"WARN:Unexpected DPL response"},
            {}, {},
            "The device on {port} answered with text that is not the box's reply (wrong speed, or another "
            "device), and no DFU device appeared.",
            "Check that {port} is the Orvi box (not another serial device), then run the update again."),
        sig("dfu_not_found", "No DFU device appeared", FAIL, "E_DFU_NOT_FOUND", "3", {"ERROR:DFU device not detected."},
            {}, {"WARN:No GV response after multiple attempts", "WARN:Unexpected DPL response"},
            "The box took the switch command but no STM32 device in DFU mode appeared within the wait: the box "
            "did not enter its bootloader, or Windows did not enumerate it (hub, front socket, power-only "
            "cable).",
            "Have the customer plug the cable straight into a back USB socket, wait ten seconds and press "
            "START NEW UPDATE (it offers REPAIR if the box is in DFU mode)."),
        sig("dfu_lost_after_driver", "DFU device gone after driver installation", FAIL, "E_DFU_DRIVER_INSTALL", "3",
            {"ERROR:DFU device lost after driver install"}, {}, {},
            "Windows had no DFU driver; the program installed it, but the DFU device did not come back after "
            "Windows bound the driver.",
            "The driver is installed now: have the customer replug the cable and use REPAIR."),
        sig("driver_install_failed", "DFU driver missing, installation failed", FAIL, "E_PROG_FAILED", "4",
            {"WARN:Driver install failed."}, {}, {},
            "The DFU device had no driver and installing it failed ({error}); the programmer then could not "
            "reach the device.",
            "Have the customer run the program as administrator, or install STM32CubeProgrammer (it brings the "
            "driver), then use REPAIR."),
        sig("programmer_error", "Programmer reported an error", FAIL, "E_PROG_FAILED", "4", {"ERROR:Programming FAILED."},
            {}, {"WARN:Driver install failed.", ABORTED_NOW},
            "The programmer ended with an error: {error}. \"Target device not found\" means the DFU device was "
            "not reachable; an erase, write or verify error is a failed transfer. The box is in DFU mode.",
            "Have the customer use REPAIR; if the same error comes back, check the driver and the cable."),
        sig("programmer_timeout", "Programmer hung", FAIL, "E_CLI_TIMEOUT", "", {"ERROR:CLI exceeded"}, {}, {},
            "The programmer did not finish within its time limit and was killed ({error}). The box is in DFU "
            "mode, possibly half programmed.",
            "Have the customer replug the cable and use REPAIR; if it happens again, check for a hub or a "
            "stalled USB controller."),
        sig("abort_during_programming", "Aborted while programming", ABORTED, "E_PROG_FAILED", "", {}, {}, {},
            "The user pressed ABORT during programming; the programmer was stopped when the countdown ran out. "
            "The box is in DFU mode.",
            "Have the customer press START NEW UPDATE and use REPAIR."),
        sig("user_abort", "Aborted by the user", ABORTED, "user_abort", "", {}, {}, {},
            "The user pressed ABORT (or Ctrl-C) in step {step}; the running step finished first.",
            "Nothing to mend: have the customer press START NEW UPDATE (REPAIR if the box is in DFU mode)."),
        sig("user_abort_immediate", "Stopped at once by the user", FAIL, "", "", {ABORTED_NOW}, {}, {},
            "The user pressed ABORT (or Ctrl-C) while the box ran its normal firmware (step {step}); the "
            "session stopped at once.",
            "Nothing to mend: have the customer run the update again."),
        sig("window_closed", "Window closed or Windows session ended", ABORTED, "window_closed", "", {}, {}, {},
            "The program was ended in step {step}: its window or terminal was closed, or Windows logged off or "
            "shut down. The log got its closing lines.",
            "Have the customer start the program again: it offers REPAIR for a box left in DFU mode."),
        sig("box_not_back", "Box did not come back", FAIL, "-", "6", {},
            {"WARN:did not re-enumerate.", "WARN:No STM port appeared after the go command."}, {ABORTED_NOW},
            "The firmware was programmed and the go command sent, but the box's port {port} did not come back "
            "within the wait.",
            "Have the customer switch the box off and on and check the cable; step 1 of the next update shows "
            "the version it runs."),
        sig("version_mismatch", "Version does not match", PASS, "", "", {"WARN:≠ expected v"}, {}, {},
            "The update ran to the end, but the box reports v{fw_after} instead of the expected {expected}: the "
            "wrong firmware file was used, or the box did not take the new image.",
            "Check the firmware file in the package; have the customer run the update again."),
        sig("version_not_confirmed", "Version not confirmed", PASS, "", "",
            {"WARN:Update complete but version not confirmed."}, {}, {},
            "The update ran to the end, but the box did not report its version afterwards.",
            "Have the customer switch the box off and on and run the update again; step 1 shows the version."),
        sig("repair_not_single", "Repair refused: not exactly one DFU device", FAIL, "E_DFU_NOT_SINGLE", "", {}, {}, {},
            "The repair found other than exactly one STM32 device in DFU mode and programmed nothing.",
            "Have the customer disconnect every other STM32 board and press REPAIR again."),
        sig("unexpected_error", "Unexpected error in the program", FAIL, "", "", {"ERROR:Unexpected error:"}, {},
            {ABORTED_NOW}, "The program met an error it does not expect: {error}.",
            "Send the log to the developers."),
        sig("cut_off", "Session cut off", "CUT OFF", "", "", {}, {}, {},
            "The session has no result line or no end line: the program was killed or crashed, Windows was "
            "forced off, the power failed, or the disk was full. It was in step {step}.",
            "Have the customer start the program again (it offers REPAIR for a box left in DFU mode) and check "
            "the free disk space."),
    };
    // Every caller gets this same list by reference; a caller that copies it into its own QList
    // shares the data through Qt's implicit sharing and does not duplicate the entries.
    return table;
}

}  // namespace orvi
