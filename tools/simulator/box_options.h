#pragma once

// Settings of one emulated Orvi box. The emulator stands in for the box's USB
// side: its virtual COM port in application mode, its absence while it
// re-enumerates, and the STM32 DFU device in bootloader mode.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvi::sim {

// Where the box is on the USB bus.
enum class BoxMode {
    App,  // application firmware answering on its virtual COM port
    Dfu,  // STM32 bootloader: a DFU device, no COM port
    Gone, // unplugged, or between detaching and re-enumerating
};

// Misbehaviours, each standing for a failure seen in the field.
enum class BoxBehaviour {
    Normal,             // GV -> "RV,{version}", DPL -> "OK DPL On", then DFU
    Silent,             // reads everything, answers nothing, ignores DPL (hung firmware)
    Garbage,            // answers every line with noise (baud mismatch, foreign device)
    EchoWithoutVersion, // echoes what it receives (loopback/modem-like device)
    SplitReply,         // version reply spread over several lines and writes
    AnswersFromNthGv,   // still booting: silent until the Nth GV since start-up
    DplWithoutAck,      // enters DFU without sending the acknowledgement
    DetachBeforeAck,    // leaves USB at once on DPL, the acknowledgement is lost
    LegacyVersion,      // KT-7100 firmware: reports version 0.250
    GenericDescription, // no maker driver: "USB Serial Device (COMn)"
    Flood,              // streams debug output continuously, still answers
    PortHeld,           // another program holds the COM port: opening it fails
};

struct BoxOptions {
    QString simDir;                   // the folder ORVI_SIM_DIR names
    QString device = QStringLiteral("COM7");
    QString description;              // empty: the maker's text for `device` (or the generic one)
    quint16 vid = 0x0483;
    quint16 pid = 0x5740;
    bool usbIds = true;               // false: listed without USB ids (a built-in UART, a Bluetooth link)
    QString version = QStringLiteral("0.310");
    bool dfuDriverInstalled = true;   // whether Windows has the DFU driver bound
    bool dfuInPortList = false;       // the DFU device also shows in the serial-port list
    bool startInDfu = false;          // start() attaches as the DFU device (box left in the bootloader)
    QString deviceAfterBoot;          // not empty: a boot from DFU brings the box back under this name
    BoxBehaviour behaviour = BoxBehaviour::Normal;
    int answerFromGv = 3;             // AnswersFromNthGv: first GV that gets a reply (1-based)
    int bootDelayMs = 300;            // boot request -> COM port back in application mode
    int detachDelayMs = 1000;         // DPL acknowledgement -> box leaves USB
    int dfuAppearDelayMs = 200;       // box left USB -> DFU device enumerated
    // Where the box sits on USB and the serial numbers it reports. Empty: derived from `device`
    // (defaultUsbLocation(), defaultUsbSerial()). dfuSerial empty or "same": the DFU device reports the
    // COM port's serial (F2/F4-class parts); anything else is reported as it stands (a byte differs, a
    // constant such as FFFFFFFEFFFF shared by every unit: give two boxes the same value to make them collide).
    QString usbLocation;
    QString usbSerial;
    QString dfuSerial;
    // Every box publishes its state and serves its requests in its own folder. The box that owns the sim
    // folder's state uses box/ (and links boxes/DEVICE to it); every other box uses boxes/DEVICE.
    bool ownsState = true;
};

QString modeName(BoxMode mode);
std::optional<BoxMode> modeFromName(const QString &name);
QString behaviourName(BoxBehaviour behaviour);
std::optional<BoxBehaviour> behaviourFromName(const QString &name);

// Description the box's COM port carries with the options' driver situation.
QString effectiveDescription(const BoxOptions &options);
// Version the box reports with the options' firmware.
QString effectiveVersion(const BoxOptions &options);

// "1-1.N", N the digits of the device name (COM7 -> 1-1.7; 1 when it has none).
QString defaultUsbLocation(const QString &device);
// Twelve hex digits like a chip's unique id, from the digits of the device name: COM7 -> 3473356B3107
// (the last two digits are the device number modulo 100).
QString defaultUsbSerial(const QString &device);
QString effectiveUsbLocation(const BoxOptions &options);
QString effectiveUsbSerial(const BoxOptions &options);
QString effectiveDfuSerial(const BoxOptions &options);
// A serial number: 1 to 64 of A-Z a-z 0-9 _ . - ; a location: 1 to 128 of A-Z a-z 0-9 _ . - # ( ).
bool isUsableUsbSerial(const QString &text);
bool isUsableUsbLocation(const QString &text);

// Application version stored in a flash image: the text after the marker
// "ORVI-FW-VERSION:" up to the first byte that is neither a digit nor '.';
// "0.000" when the marker is absent.
QString versionFromImage(const QByteArray &image);

// Marker text that firmware images carry before their version.
inline constexpr char kVersionMarker[] = "ORVI-FW-VERSION:";

} // namespace orvi::sim
