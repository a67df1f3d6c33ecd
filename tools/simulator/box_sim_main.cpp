// orvi-box-sim: one emulated Orvi box as a process of its own, for harnesses,
// the Wine smoke test and manual runs. It stays attached until SIGINT, SIGTERM
// or a `quit` command, then removes its ports line and publishes mode=gone.
// Other processes control it through command files in its control folder
// (simulator/box_control.h).

#include "simulator/box_control.h"
#include "simulator/box_emulator.h"
#include "simulator/sim_files.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

// Relies on the enum values being contiguous from 0 with PortHeld last; a behaviour declared after
// PortHeld would be missing from the help text.
QStringList behaviourNames()
{
    QStringList names;
    for (int i = 0; i <= int(orvi::sim::BoxBehaviour::PortHeld); ++i)
        names << orvi::sim::behaviourName(orvi::sim::BoxBehaviour(i));
    return names;
}

// Rejects text that does not parse as hex and values above 0xffff instead of silently truncating
// them to 16 bits.
bool readHex16(const QString &text, quint16 *value)
{
    bool ok = false;
    const uint parsed = text.toUInt(&ok, 16);
    if (!ok || parsed > 0xffff)
        return false;
    *value = quint16(parsed);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Block the stop signals before any thread starts so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvi-box-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Emulated Orvi box on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption simDir(QStringLiteral("sim-dir"), QStringLiteral("Sim folder (default: $ORVI_SIM_DIR)."),
                                    QStringLiteral("dir"), qEnvironmentVariable("ORVI_SIM_DIR"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Port name (default COM7)."),
                                    QStringLiteral("name"), QStringLiteral("COM7"));
    const QCommandLineOption description(QStringLiteral("description"), QStringLiteral("Port description."),
                                         QStringLiteral("text"));
    const QCommandLineOption vid(QStringLiteral("vid"), QStringLiteral("USB vendor id, hex (default 0483)."),
                                 QStringLiteral("hex"), QStringLiteral("0483"));
    const QCommandLineOption pid(QStringLiteral("pid"), QStringLiteral("USB product id, hex (default 5740)."),
                                 QStringLiteral("hex"), QStringLiteral("5740"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Firmware version (default 0.310)."),
                                     QStringLiteral("text"), QStringLiteral("0.310"));
    const QCommandLineOption behaviour(QStringLiteral("behaviour"),
                                       QStringLiteral("One of: %1.").arg(behaviourNames().join(QStringLiteral(", "))),
                                       QStringLiteral("name"), QStringLiteral("normal"));
    const QCommandLineOption answerFromGv(QStringLiteral("answer-from-gv"),
                                          QStringLiteral("nth-gv: first GV that gets a reply (default 3)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption noDriver(QStringLiteral("no-driver"), QStringLiteral("The DFU driver is not installed."));
    const QCommandLineOption dfuInPortList(QStringLiteral("dfu-in-portlist"),
                                           QStringLiteral("The DFU device also shows in the port list."));
    const QCommandLineOption startInDfu(QStringLiteral("start-in-dfu"), QStringLiteral("Start in DFU mode."));
    const QCommandLineOption noState(QStringLiteral("no-state"),
                                     QStringLiteral("Another box owns box/state and box/requests."));
    const QCommandLineOption bootDelay(QStringLiteral("boot-delay-ms"),
                                       QStringLiteral("Boot request to COM port back (default 300)."),
                                       QStringLiteral("ms"), QStringLiteral("300"));
    const QCommandLineOption detachDelay(QStringLiteral("detach-delay-ms"),
                                         QStringLiteral("DPL acknowledgement to leaving USB (default 1000)."),
                                         QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption dfuDelay(QStringLiteral("dfu-delay-ms"),
                                      QStringLiteral("Leaving USB to DFU device present (default 200)."),
                                      QStringLiteral("ms"), QStringLiteral("200"));
    const QCommandLineOption deviceAfterBoot(QStringLiteral("device-after-boot"),
                                             QStringLiteral("Port name after a boot from DFU mode (default: the same)."),
                                             QStringLiteral("name"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Control folder for command files (default: SIMDIR/control/DEVICE)."),
                                     QStringLiteral("dir"));
    const QCommandLineOption usbLocation(QStringLiteral("usb-location"),
                                         QStringLiteral("USB location, the same in DFU mode (default 1-1.N, N the "
                                                        "device's digits)."),
                                         QStringLiteral("text"));
    const QCommandLineOption usbSerial(QStringLiteral("usb-serial"),
                                       QStringLiteral("USB serial number of the COM port (default 3473356B31NN, NN "
                                                      "the device number modulo 100)."),
                                       QStringLiteral("text"));
    const QCommandLineOption dfuSerial(QStringLiteral("dfu-serial"),
                                       QStringLiteral("USB serial number of the DFU device, or 'same' (default)."),
                                       QStringLiteral("text"), QStringLiteral("same"));
    parser.addOptions({simDir, device, description, vid, pid, version, behaviour, answerFromGv, noDriver,
                       dfuInPortList, startInDfu, noState, bootDelay, detachDelay, dfuDelay, deviceAfterBoot,
                       control, usbLocation, usbSerial, dfuSerial});
    // Handles --help and unknown options itself by printing and exiting before any box exists.
    parser.process(app);

    QTextStream err(stderr);
    orvi::sim::BoxOptions options;
    options.simDir = parser.value(simDir);
    options.device = parser.value(device);
    options.description = parser.value(description);
    options.version = parser.value(version);
    // Flags are inverted here: --no-driver and --no-state turn the corresponding defaults off.
    options.dfuDriverInstalled = !parser.isSet(noDriver);
    options.dfuInPortList = parser.isSet(dfuInPortList);
    options.ownsState = !parser.isSet(noState);
    options.startInDfu = parser.isSet(startInDfu);
    // Numbers are not validated: a non-numeric value reads as 0, which for answer-from-gv means
    // the first GV is answered and for the delays means no wait.
    options.answerFromGv = parser.value(answerFromGv).toInt();
    options.bootDelayMs = parser.value(bootDelay).toInt();
    options.detachDelayMs = parser.value(detachDelay).toInt();
    options.dfuAppearDelayMs = parser.value(dfuDelay).toInt();
    options.deviceAfterBoot = parser.value(deviceAfterBoot);
    options.usbLocation = parser.value(usbLocation);
    options.usbSerial = parser.value(usbSerial);
    options.dfuSerial = parser.value(dfuSerial);
    // The device name is checked first because it goes into the control and box folder paths.
    // Location and serial are checked only when given, since empty means derived from the device
    // name; dfuSerial is always checked, and its default "same" passes while an explicit empty
    // value fails.
    if (!orvi::sim::simfiles::isUsableDeviceName(options.device)
        || (parser.isSet(usbLocation) && !orvi::sim::isUsableUsbLocation(options.usbLocation))
        || (parser.isSet(usbSerial) && !orvi::sim::isUsableUsbSerial(options.usbSerial))
        || !orvi::sim::isUsableUsbSerial(options.dfuSerial)) {
        err << "orvi-box-sim: a --device, --usb-location, --usb-serial or --dfu-serial that cannot be used "
               "(see tools/simulator/README.md)\n";
        return 2;
    }
    const auto chosen = orvi::sim::behaviourFromName(parser.value(behaviour));
    // Exit code 2 marks bad arguments, 1 a failure to set the box up.
    if (options.simDir.isEmpty() || !chosen || !readHex16(parser.value(vid), &options.vid)
        || !readHex16(parser.value(pid), &options.pid)) {
        err << "orvi-box-sim: give --sim-dir (or ORVI_SIM_DIR), a known --behaviour and hex ids\n";
        return 2;
    }
    options.behaviour = *chosen;

    orvi::sim::BoxEmulator box(options);
    // The control folder defaults to SIMDIR/control/DEVICE with the device name as given, not the
    // one it may take after a boot.
    orvi::sim::BoxControl commands(box, parser.isSet(control)
                                            ? parser.value(control)
                                            : options.simDir + QStringLiteral("/control/") + options.device);
    // The control folder is made before start(), so a failure here returns before the box attaches
    // and publishes a ports line.
    if (!commands.prepare()) {
        err << "orvi-box-sim: cannot make the control folder " << commands.folder() << '\n';
        return 1;
    }
    if (!box.start()) {
        err << "orvi-box-sim: " << box.errorString() << '\n';
        return 1;
    }
    // One line "DEVICE MODE PORTPATH" on stdout; Qt::endl flushes it so a harness reading the pipe
    // sees it at once. The port path is empty when the box started in DFU mode.
    QTextStream(stdout) << box.device() << ' ' << orvi::sim::modeName(box.mode()) << ' ' << box.portPath()
                        << Qt::endl;

    // Command files are looked at every 20 ms; a stop signal ends the wait at once.
    const timespec pollInterval{0, 20 * 1000 * 1000};
    // sigtimedwait returns the signal number once SIGINT or SIGTERM is pending and -1 on timeout
    // or interruption, so the loop polls the command files every 20 ms until a stop signal
    // arrives.
    while (sigtimedwait(&stopSignals, nullptr, &pollInterval) < 0) {
        // A false return from poll ends the loop the same way a stop signal does, e.g. after a
        // quit command.
        if (!commands.poll())
            break;
    }
    // Stops the box while the control object still exists; the destructor would stop it too, but
    // this makes the cleanup happen before main returns.
    box.stop();
    return 0;
}
