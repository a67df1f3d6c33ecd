// The STM32 DFU bootloader driver: does the programmer reach the device, and installing the driver
// package that ships with the program when it does not.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace orvi {

// Whether the DFU driver works, asked of the programmer itself (-ob displ). Fails open: false only when
// the programmer positively reports that it cannot reach the device. A missing tool path, a probe that
// cannot start and two time-outs all count as "present" (a device still settling right after it
// appeared must not trigger a needless elevated reinstall; step 4 reports a really missing driver).
bool dfu_driver_installed(const QString& cube_cli);

// {base}/Norlem/OrviUpdater/DFU_Driver, base being PROGRAMDATA (Norlem and OrviUpdater there are the
// program's protected folders), else LOCALAPPDATA, else APPDATA, else the home folder.
QString dfu_driver_stable_dir();

// Copies the shipped driver package to the stable folder (replacing an old copy) and installs it with
// pnputil, modern syntax first and the legacy one when the modern call ran and failed. Returns
// (success, message for the log); never throws.
std::pair<bool, QString> install_dfu_driver();

// What one pnputil run answered: its exit code and trimmed output, or no code and why it did not run
// ("timed out", "pnputil.exe not found", "OSError: ...").
struct PnputilAnswer {
    std::optional<int> rc;
    QString out;
};
// The installation's verdict from the modern call's answer; `run_legacy` is called only when the modern
// call ran and returned a failure code (0, 3010 and 259 are not failures: 3010 asks for a restart, 259
// means the package was added to the driver store but applied to no device).
std::pair<bool, QString> driver_install_verdict(const PnputilAnswer& modern,
                                                const std::function<PnputilAnswer()>& run_legacy);

// Copies the folder tree `src` into `dest`, which must not exist yet. Links found in the source are
// skipped, never followed; files are created exclusively, so nothing planted in `dest` is written
// through. On failure returns false and sets `error`.
bool copy_tree_no_follow(const QString& src, const QString& dest, QString* error);

}  // namespace orvi
