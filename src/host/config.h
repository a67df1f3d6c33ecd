// Configuration block: the values a non-developer may need to change, together in one place.
#pragma once

#include <QString>
#include <QStringList>

namespace orvi {

// Which face the program shows. Each executable picks its face through the ORVI_UI_MODE build
// constant; the library default is the shipped customer window.
inline constexpr const char* UI_MODE_CUSTOMER = "customer";
inline constexpr const char* UI_MODE_DEVELOPER = "developer";
// The console face (orvi-updater-cli): no window, the live log printed on the terminal.
inline constexpr const char* UI_MODE_CLI = "cli";

inline const QString BUNDLED_FW_RELPATH = QStringLiteral("firmware\\Norlem_latest.bin");
inline const QString EXPECTED_FW_VERSION = QStringLiteral("0.319");
inline const QString MIN_NEW_HW_VERSION = QStringLiteral("0.300");
// A display name shown to the user, not an address.
inline const QString SUPPORT_EMAIL = QStringLiteral("Norlem Customer Support");
inline const QStringList CUBE_DEFAULT_PATHS = {
    QStringLiteral("C:\\Program Files\\STMicroelectronics\\STM32Cube\\STM32CubeProgrammer\\bin\\STM32_Programmer_CLI.exe"),
    QStringLiteral("C:\\Program Files (x86)\\STMicroelectronics\\STM32Cube\\STM32CubeProgrammer\\bin\\STM32_Programmer_CLI.exe"),
};
inline const QString CUBE_BUNDLED_RELPATH = QStringLiteral("stm32cube\\bin\\STM32_Programmer_CLI.exe");
inline const QString DRIVER_DIR = QStringLiteral("drivers\\DFU_Driver\\Driver");
inline const QString FLASH_ADDR = QStringLiteral("0x08000000");
inline const QString BAUD = QStringLiteral("115200");

// Diagnostic switches: turning one off removes its section without touching the callers.
inline constexpr bool DIAG_SYSTEM_INFO = true;
inline constexpr bool DIAG_DRIVER_INVENTORY = true;
inline constexpr bool DIAG_PROCESS_SNAPSHOT = true;
inline constexpr bool DIAG_PORT_BASELINE = true;
inline constexpr bool DIAG_FAILURE_DUMP = true;
inline constexpr bool DIAG_DPL_WRITE_BYTES = true;
inline constexpr bool DIAG_VCP_STATE = true;
inline constexpr bool DIAG_DFU_USB_SNAPSHOTS = true;
inline constexpr bool DIAG_DFU_USB_FULL_SNAPSHOTS = true;
inline constexpr bool DIAG_DFU_PROBE_VERBOSE = true;
inline constexpr bool DIAG_DFU_DETECTION_LOG = true;

}  // namespace orvi
