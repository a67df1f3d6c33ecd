// The box emulator seen from the host: a real QSerialPort on its pseudo-terminal.

#include "sim_test_support.h"
#include "simulator/box_emulator.h"
#include "simulator/box_protocol.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>

using namespace orvi::sim;
using namespace orvi::sim::test;

// Registering these enums lets them serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)
Q_DECLARE_METATYPE(orvi::sim::BoxMode)

namespace {

// Re-reads the ports file on every call, so the result shows the listing as it is now; the first
// line whose device matches is returned.
std::optional<PortLine> portLine(const SimWorld &world, const QString &device)
{
    for (const PortLine &line : simfiles::readPorts(world.root())) {
        if (line.device == device)
            return line;
    }
    return std::nullopt;
}

// Shortens the emulator's delays so tests that wait for boot, detach or DFU appearance finish
// quickly; tests that need a longer gap override these fields.
BoxOptions quickBox(BoxBehaviour behaviour = BoxBehaviour::Normal)
{
    BoxOptions options;
    options.behaviour = behaviour;
    options.bootDelayMs = 50;
    options.detachDelayMs = 150;
    options.dfuAppearDelayMs = 50;
    return options;
}

} // namespace

// Each test builds its own SimWorld, and addBox returns a box owned by that world, so every test
// starts from empty ports and state files.
class BoxEmulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void commandsAreRecognisedAcrossChunks_data();
    void commandsAreRecognisedAcrossChunks();
    void imageVersionIsTheTextAfterTheMarker_data();
    void imageVersionIsTheTextAfterTheMarker();

    void gvReplyFollowsBehaviour_data();
    void gvReplyFollowsBehaviour();
    void splitReplyArrivesInSeveralWrites();
    void stillBootingBoxAnswersFromTheNthGv();
    void listsItsPortWithDescriptionAndIds_data();
    void listsItsPortWithDescriptionAndIds();
    void dplLeavesUsbAndTheHostReadFails_data();
    void dplLeavesUsbAndTheHostReadFails();
    void dfuDeviceInPortListHasNoPath();
    void heldPortCannotBeOpened();
    void bootRequestStartsTheFlashedApplication_data();
    void bootRequestStartsTheFlashedApplication();
    void portReturnsOnlyAfterTheBootDelay();
    void installDriverRequestBindsTheDriver();
    void unplugAndPlugKeepTheDeviceName();
    void unplugBetweenAttachmentsKeepsTheBoxAway_data();
    void unplugBetweenAttachmentsKeepsTheBoxAway();
    void boxesShareThePortsFile();
};

// Chunks are fed in order to a single BoxProtocol, so a line cut across chunks must be joined
// before a command is reported; the commands column lists the commands expected, in order, as
// ints.
void BoxEmulatorTest::commandsAreRecognisedAcrossChunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("commands");
    const int gv = int(BoxResponse::Command::Gv);
    const int dpl = int(BoxResponse::Command::Dpl);
    const int other = int(BoxResponse::Command::Other);
    QTest::newRow("GV CR LF") << QList<QByteArray>{"GV\r\n"} << QList<int>{gv};
    QTest::newRow("DPL with CR alone") << QList<QByteArray>{"DPL\r"} << QList<int>{dpl};
    // CR and LF arrive in separate chunks and still yield only one Gv, because the lone LF forms a
    // blank line and is ignored.
    QTest::newRow("split inside the command") << QList<QByteArray>{"G", "V\r", "\n"} << QList<int>{gv};
    QTest::newRow("two commands in one write") << QList<QByteArray>{"GV\r\nDPL\r"} << QList<int>{gv, dpl};
    QTest::newRow("blank lines ignored") << QList<QByteArray>{"\r\n\r\nGV\n"} << QList<int>{gv};
    QTest::newRow("unknown command") << QList<QByteArray>{"XYZ\r\n"} << QList<int>{other};
    // An unterminated command is held back, and nothing is reported for it.
    QTest::newRow("no terminator yet") << QList<QByteArray>{"GV"} << QList<int>{};
}

void BoxEmulatorTest::commandsAreRecognisedAcrossChunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, commands);
    BoxProtocol protocol;
    QList<int> seen;
    for (const QByteArray &chunk : chunks) {
        // Each response records which command it answers; only that field is collected here.
        for (const BoxResponse &response : protocol.feed(chunk, BoxBehaviour::Normal, QStringLiteral("0.310"), 1))
            seen.append(int(response.command));
    }
    QCOMPARE(seen, commands);
}

void BoxEmulatorTest::imageVersionIsTheTextAfterTheMarker_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("version");
    // The explicit length keeps the embedded NUL, which ends the version text.
    QTest::newRow("marker then NUL") << QByteArray("\x01\x02ORVI-FW-VERSION:0.319\0rest", 27) << "0.319";
    // The version stops at the first character that is neither a digit nor a dot, so "1.2b" gives
    // "1.2".
    QTest::newRow("marker then letters") << QByteArray("ORVI-FW-VERSION:1.2b") << "1.2";
    // No marker gives "0.000", while a marker followed by no digits gives an empty string; the two
    // cases are distinct.
    QTest::newRow("no marker") << QByteArray(64, '\xff') << "0.000";
    QTest::newRow("marker without digits") << QByteArray("ORVI-FW-VERSION:x") << "";
    QTest::newRow("made image") << SimWorld::makeImage(QStringLiteral("0.321")) << "0.321";
    // The first 4096 bytes of a made image report "0.000", so makeImage puts its marker beyond
    // that point.
    QTest::newRow("first half of a made image") << SimWorld::makeImage(QStringLiteral("0.321")).left(4096)
                                                << "0.000";
}

void BoxEmulatorTest::imageVersionIsTheTextAfterTheMarker()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, version);
    QCOMPARE(versionFromImage(image), version);
}

void BoxEmulatorTest::gvReplyFollowsBehaviour_data()
{
    QTest::addColumn<BoxBehaviour>("behaviour");
    QTest::addColumn<QByteArray>("expected");  // must be in the reply
    QTest::addColumn<bool>("versionReport");   // "RV," present at all
    QTest::addColumn<bool>("silent");

    // A normal box and a flooding one both report the configured version; legacy firmware reports
    // 0.250 instead.
    QTest::newRow("normal") << BoxBehaviour::Normal << QByteArray("RV,0.310\r\n") << true << false;
    QTest::newRow("legacy firmware") << BoxBehaviour::LegacyVersion << QByteArray("RV,0.250\r\n") << true << false;
    QTest::newRow("flood still answers") << BoxBehaviour::Flood << QByteArray("RV,0.310\r\n") << true << false;
    QTest::newRow("generic driver") << BoxBehaviour::GenericDescription << QByteArray("RV,0.310\r\n") << true
                                    << false;
    QTest::newRow("silent") << BoxBehaviour::Silent << QByteArray() << false << true;
    // A garbage reply contains the protocol's garbage bytes but no version report.
    QTest::newRow("garbage") << BoxBehaviour::Garbage << BoxProtocol::garbage() << false << false;
    // This box sends the command back without any "RV," line.
    QTest::newRow("echo") << BoxBehaviour::EchoWithoutVersion << QByteArray("GV\r\n") << false << false;
}

void BoxEmulatorTest::gvReplyFollowsBehaviour()
{
    QFETCH(BoxBehaviour, behaviour);
    QFETCH(QByteArray, expected);
    QFETCH(bool, versionReport);
    QFETCH(bool, silent);

    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxEmulator &box = world.addBox(quickBox(behaviour));
    QCOMPARE(box.mode(), BoxMode::App);
    auto port = openPort(box.portPath());
    QVERIFY(port);

    // Uses the default 300 ms window, so the silent row waits out the whole window and gets
    // nothing.
    const QByteArray reply = exchange(*port, "GV\r\n");
    QVERIFY2(reply.contains(expected), reply.toHex(' ').constData());
    QCOMPARE(reply.contains("RV,"), versionReport);
    QCOMPARE(reply.isEmpty(), silent);
    // The box counts and records the GV it received even when its behaviour sends no reply.
    QCOMPARE(box.gvCount(), 1);
    QCOMPARE(box.receivedBytes(), QByteArray("GV\r\n"));
}

void BoxEmulatorTest::splitReplyArrivesInSeveralWrites()
{
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox(BoxBehaviour::SplitReply));
    auto port = openPort(box.portPath());
    QVERIFY(port);
    port->write("GV\r\n");
    QVERIFY(port->waitForBytesWritten(1000));
    QVERIFY(port->waitForReadyRead(1000));
    const QByteArray first = port->readAll();
    // The first read must not already hold the whole version line, which proves the reply was cut
    // across writes.
    QVERIFY2(!first.contains("RV,0.310\r\n"), first.constData());  // the version line is cut
    QByteArray all = first;
    // Reading continues until READY arrives or one second passes with no further data.
    while (!all.contains("READY\r\n") && port->waitForReadyRead(1000))
        all += port->readAll();
    QCOMPARE(all, QByteArray("Orvi KT-7200\r\nRV,0.310\r\nREADY\r\n"));
}

// With answerFromGv set to 3, the first two GVs go unanswered, so they use a shorter 150 ms
// window; the third and every later GV are answered.
void BoxEmulatorTest::stillBootingBoxAnswersFromTheNthGv()
{
    SimWorld world;
    BoxOptions options = quickBox(BoxBehaviour::AnswersFromNthGv);
    options.answerFromGv = 3;
    BoxEmulator &box = world.addBox(options);
    auto port = openPort(box.portPath());
    QVERIFY(port);
    QCOMPARE(exchange(*port, "GV\r\n", 150), QByteArray());
    QCOMPARE(exchange(*port, "GV\r\n", 150), QByteArray());
    QCOMPARE(exchange(*port, "GV\r\n"), QByteArray("RV,0.310\r\n"));
    QCOMPARE(exchange(*port, "GV\r\n"), QByteArray("RV,0.310\r\n"));
    // The host port is closed before the box is unplugged.
    port.reset();

    // A restart boots again from the beginning.
    box.unplug();
    box.plug();
    port = openPort(box.portPath());
    QVERIFY(port);
    QCOMPARE(exchange(*port, "GV\r\n", 150), QByteArray());
    // Four GVs before the restart plus one after make five: the total is kept across unplug and
    // plug, while the count toward the third answer starts again.
    QCOMPARE(box.gvCount(), 5);
}

void BoxEmulatorTest::listsItsPortWithDescriptionAndIds_data()
{
    QTest::addColumn<BoxBehaviour>("behaviour");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("description");
    // The device name is repeated in parentheses in the description, and the generic driver
    // changes only the wording before it.
    QTest::newRow("maker driver") << BoxBehaviour::Normal << "COM7"
                                  << "STMicroelectronics Virtual COM Port (COM7)";
    QTest::newRow("maker driver, other port") << BoxBehaviour::Normal << "COM12"
                                              << "STMicroelectronics Virtual COM Port (COM12)";
    QTest::newRow("generic driver") << BoxBehaviour::GenericDescription << "COM7" << "USB Serial Device (COM7)";
}

void BoxEmulatorTest::listsItsPortWithDescriptionAndIds()
{
    QFETCH(BoxBehaviour, behaviour);
    QFETCH(QString, device);
    QFETCH(QString, description);
    SimWorld world;
    BoxOptions options = quickBox(behaviour);
    options.device = device;
    BoxEmulator &box = world.addBox(options);
    const auto line = portLine(world, device);
    QVERIFY(line);
    QCOMPARE(line->description, description);
    // In application mode the listing carries vendor 0483 and product 5740, and its path is the
    // one the box is reachable on.
    QCOMPARE(line->vid, QStringLiteral("0483"));
    QCOMPARE(line->pid, QStringLiteral("5740"));
    QCOMPARE(line->path, box.portPath());
    // The state file records app mode, the device name and the configured version.
    const BoxStateFile state = simfiles::readState(world.root());
    QCOMPARE(state.mode, QStringLiteral("app"));
    QCOMPARE(state.device, device);
    QCOMPARE(state.version, QStringLiteral("0.310"));
}

void BoxEmulatorTest::dplLeavesUsbAndTheHostReadFails_data()
{
    QTest::addColumn<BoxBehaviour>("behaviour");
    QTest::addColumn<QByteArray>("acknowledgement");
    // Only a normal box acknowledges DPL before leaving; in the two other rows the host sees no
    // bytes before the error.
    QTest::newRow("acknowledges") << BoxBehaviour::Normal << QByteArray("OK DPL On\r\n");
    QTest::newRow("no acknowledgement") << BoxBehaviour::DplWithoutAck << QByteArray();
    QTest::newRow("detaches before acknowledging") << BoxBehaviour::DetachBeforeAck << QByteArray();
}

void BoxEmulatorTest::dplLeavesUsbAndTheHostReadFails()
{
    QFETCH(BoxBehaviour, behaviour);
    QFETCH(QByteArray, acknowledgement);
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox(behaviour));
    auto port = openPort(box.portPath());
    QVERIFY(port);

    port->write("DPL\r");
    QVERIFY(port->waitForBytesWritten(1000));
    bool failed = false;
    // A 2 s read is long enough for quickBox's 150 ms detach delay, so the failure should come
    // from the box leaving USB, not from the deadline.
    const QByteArray received = readUntilError(*port, 2000, &failed);
    QVERIFY2(failed, "the host's read should fail once the box has left USB");
    QCOMPARE(received, acknowledgement);

    // After leaving, the box enters DFU: COM7 is dropped from the listing, the state file says
    // "dfu" and the box has no port path.
    QVERIFY(box.waitForMode(BoxMode::Dfu, 10000));
    QVERIFY(!portLine(world, QStringLiteral("COM7")));
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("dfu"));
    QCOMPARE(box.dplCount(), 1);
    // The recorded bytes show DPL with a CR alone was taken as one command.
    QCOMPARE(box.receivedBytes(), QByteArray("DPL\r"));
    QVERIFY(box.portPath().isEmpty());
}

void BoxEmulatorTest::dfuDeviceInPortListHasNoPath()
{
    SimWorld world;
    BoxOptions options = quickBox();
    // The DFU device is listed only because dfuInPortList is set.
    options.dfuInPortList = true;
    options.startInDfu = true;
    BoxEmulator &box = world.addBox(options);
    QCOMPARE(box.mode(), BoxMode::Dfu);
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("dfu"));
    // In DFU the box is listed as DFU-COM7 with product df11 and no path, so the host has nothing
    // to open, and COM7 is absent.
    const auto line = portLine(world, QStringLiteral("DFU-COM7"));
    QVERIFY(line);
    QCOMPARE(line->description, QStringLiteral("STM32  BOOTLOADER"));
    QCOMPARE(line->vid, QStringLiteral("0483"));
    QCOMPARE(line->pid, QStringLiteral("df11"));
    QVERIFY(line->path.isEmpty());
    QVERIFY(!portLine(world, QStringLiteral("COM7")));

    box.unplug();
    // Unplugging removes every line of this box, including the DFU one.
    QVERIFY(simfiles::readPorts(world.root()).isEmpty());
}

void BoxEmulatorTest::heldPortCannotBeOpened()
{
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox(BoxBehaviour::PortHeld));
    // The port is listed even though the held port cannot be opened.
    QVERIFY(portLine(world, QStringLiteral("COM7")));

    QSerialPort port(box.portPath());
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QVERIFY(port.error() != QSerialPort::NoError);

    // Once the other program lets go, the port opens and the box answers.
    box.setBehaviour(BoxBehaviour::Normal);
    auto free = openPort(box.portPath());
    QVERIFY(free);
    QCOMPARE(exchange(*free, "GV\r\n"), QByteArray("RV,0.310\r\n"));
}

void BoxEmulatorTest::bootRequestStartsTheFlashedApplication_data()
{
    QTest::addColumn<bool>("flashed");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("reply");
    // After a boot request the reported version comes from the flashed image: "0.000" when it has
    // no marker, an empty version when the marker has no digits, and the configured 0.310 when
    // nothing was flashed.
    QTest::newRow("new image") << true << SimWorld::makeImage(QStringLiteral("0.319")) << QByteArray("RV,0.319\r\n");
    QTest::newRow("image without marker") << true << QByteArray(4096, '\xff') << QByteArray("RV,0.000\r\n");
    // The explicit length 17 keeps the NUL right after the 16-character marker.
    QTest::newRow("marker without version") << true << QByteArray("ORVI-FW-VERSION:\0", 17)
                                            << QByteArray("RV,\r\n");
    QTest::newRow("never programmed") << false << QByteArray() << QByteArray("RV,0.310\r\n");
}

void BoxEmulatorTest::bootRequestStartsTheFlashedApplication()
{
    QFETCH(bool, flashed);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, reply);
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox());
    // The image is written while the box is in DFU, as the programmer would write it.
    box.enterDfu();
    if (flashed)
        QVERIFY(simfiles::writeAtomically(world.flashPath(), image));

    // Requests are dropped as files into the world's requests folder; the box picks them up by
    // itself.
    QVERIFY(simfiles::dropRequest(world.root(), QStringLiteral("boot")));
    QVERIFY(box.waitForMode(BoxMode::App, 10000));
    const auto line = portLine(world, QStringLiteral("COM7"));
    QVERIFY(line);
    QCOMPARE(line->path, box.portPath());
    auto port = openPort(box.portPath());
    QVERIFY(port);
    QCOMPARE(exchange(*port, "GV\r\n"), reply);
    // An empty requests folder shows the box consumed the request.
    QVERIFY(QDir(simfiles::requestsDir(world.root())).isEmpty());
}

void BoxEmulatorTest::portReturnsOnlyAfterTheBootDelay()
{
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox());
    box.setBootDelay(400);
    box.enterDfu();
    // The clock starts before the request, so the measured time covers detection, the Gone period
    // and the boot delay.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(simfiles::dropRequest(world.root(), QStringLiteral("boot")));
    // Between the request and the application's return, the box is Gone: no COM7 line and "gone"
    // in the state file.
    QVERIFY(box.waitForMode(BoxMode::Gone, 10000));
    QVERIFY(!portLine(world, QStringLiteral("COM7")));
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("gone"));
    QVERIFY(box.waitForMode(BoxMode::App, 10000));
    // Accepts 380 ms or more, 20 ms under the configured 400 ms boot delay.
    QVERIFY2(clock.elapsed() >= 380, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(portLine(world, QStringLiteral("COM7")));
}

void BoxEmulatorTest::installDriverRequestBindsTheDriver()
{
    SimWorld world;
    BoxOptions options = quickBox();
    // The box starts with no DFU driver, and the state file reports it as missing once the box is
    // in DFU.
    options.dfuDriverInstalled = false;
    BoxEmulator &box = world.addBox(options);
    box.enterDfu();
    QCOMPARE(simfiles::readState(world.root()).driver, false);
    QVERIFY(simfiles::dropRequest(world.root(), QStringLiteral("install-driver")));
    // The request is handled asynchronously, so the state file is polled for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(simfiles::readState(world.root()).driver, 10000);
    QVERIFY(box.dfuDriverInstalled());
    // Installing the driver does not change the mode.
    QCOMPARE(box.mode(), BoxMode::Dfu);
}

void BoxEmulatorTest::unplugAndPlugKeepTheDeviceName()
{
    SimWorld world;
    BoxEmulator &box = world.addBox(quickBox());
    auto port = openPort(box.portPath());
    QVERIFY(port);

    // Unplugging takes effect at once: the mode, the listing and the state file all show the box
    // gone before this call returns.
    box.unplug();
    QCOMPARE(box.mode(), BoxMode::Gone);
    QVERIFY(!portLine(world, QStringLiteral("COM7")));
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("gone"));
    bool failed = false;
    // The host port opened before the unplug now fails within a second.
    readUntilError(*port, 1000, &failed);
    QVERIFY(failed);
    port.reset();

    box.plug();
    // Plugging back in is also immediate, and the box returns as COM7 in application mode with a
    // fresh port that answers.
    QCOMPARE(box.mode(), BoxMode::App);
    const auto line = portLine(world, QStringLiteral("COM7"));
    QVERIFY(line);
    QCOMPARE(line->path, box.portPath());
    port = openPort(box.portPath());
    QVERIFY(port);
    QCOMPARE(exchange(*port, "GV\r\n"), QByteArray("RV,0.310\r\n"));
}

void BoxEmulatorTest::unplugBetweenAttachmentsKeepsTheBoxAway_data()
{
    // When the column is false, the box starts in DFU and leaves through a boot request instead of
    // DPL.
    QTest::addColumn<bool>("afterDpl");  // else after the programmer's boot request
    QTest::addColumn<BoxMode>("wouldReturnAs");
    QTest::newRow("left for DFU, DFU device not there yet") << true << BoxMode::Dfu;
    QTest::newRow("booting, application not there yet") << false << BoxMode::App;
}

void BoxEmulatorTest::unplugBetweenAttachmentsKeepsTheBoxAway()
{
    QFETCH(bool, afterDpl);
    QFETCH(BoxMode, wouldReturnAs);
    // A gap long enough that the unplug lands in it even on a busy machine.
    constexpr int gapMs = 1500;
    SimWorld world;
    BoxOptions options = quickBox();
    // Both delays equal the gap, so either pending transition would take 1.5 s and the unplug
    // lands while the box is Gone.
    options.dfuAppearDelayMs = gapMs;
    options.bootDelayMs = gapMs;
    options.startInDfu = !afterDpl;
    BoxEmulator &box = world.addBox(options);
    if (afterDpl) {
        auto port = openPort(box.portPath());
        QVERIFY(port);
        port->write("DPL\r\n");
        QVERIFY(port->waitForBytesWritten(1000));
    } else {
        QVERIFY(simfiles::dropRequest(world.root(), QStringLiteral("boot")));
    }
    QVERIFY(box.waitForMode(BoxMode::Gone, 10000));

    box.unplug();
    // Waits twice the gap for the mode the box was heading to; not reaching it shows the unplug
    // cancelled the pending return.
    QVERIFY(!box.waitForMode(wouldReturnAs, 2 * gapMs));
    QCOMPARE(box.mode(), BoxMode::Gone);
    QVERIFY(!portLine(world, QStringLiteral("COM7")));
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("gone"));

    box.plug();
    // After plug the box comes back in application mode in both rows, even the one that was
    // heading to DFU.
    QCOMPARE(box.mode(), BoxMode::App);
    QVERIFY(portLine(world, QStringLiteral("COM7")));
}

void BoxEmulatorTest::boxesShareThePortsFile()
{
    SimWorld world;
    // A line written by someone else stays untouched by the boxes.
    QVERIFY(simfiles::writeAtomically(world.portsPath(), "COM1\tCommunications Port (COM1)\t\t\t\n"));
    BoxEmulator &first = world.addBox(quickBox());
    BoxOptions second = quickBox();
    second.device = QStringLiteral("COM8");
    second.version = QStringLiteral("0.305");
    BoxEmulator &other = world.addBox(second);

    // Three lines: the foreign COM1, the first box on the default COM7 and the second box on COM8.
    QCOMPARE(simfiles::readPorts(world.root()).size(), 3);
    QVERIFY(portLine(world, QStringLiteral("COM1")));
    auto port = openPort(other.portPath());
    QVERIFY(port);
    // Each box answers with its own configured version.
    QCOMPARE(exchange(*port, "GV\r\n"), QByteArray("RV,0.305\r\n"));
    port.reset();

    other.unplug();
    // Unplugging one box removes only its own line.
    QVERIFY(portLine(world, QStringLiteral("COM7")));
    QVERIFY(portLine(world, QStringLiteral("COM1")));
    QVERIFY(!portLine(world, QStringLiteral("COM8")));
    // Only the first box speaks for box/state.
    QCOMPARE(simfiles::readState(world.root()).device, QStringLiteral("COM7"));
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("app"));
    first.unplug();
    // When the box that owns the state file is unplugged, the file switches to "gone".
    QCOMPARE(simfiles::readState(world.root()).mode, QStringLiteral("gone"));
}

QTEST_GUILESS_MAIN(BoxEmulatorTest)
#include "tst_sim_box_emulator.moc"
