// Several boxes in one sim folder, each with its own folder, USB location and serial numbers: the
// programmer stand-in (a real child process) picks its box by sn=, lists the DFU devices like the real
// tool, and the Windows tool stand-ins list every box's devices.

#include "sim_test_support.h"
#include "simulator/box_emulator.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace orvi::sim;
using namespace orvi::sim::test;

namespace {

QStringList lines(const QByteArray &output)
{
    return QString::fromLatin1(output).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
}

// The values of every "NAME : value" line of the output, in order.
QStringList fieldValues(const QByteArray &output, const QString &name)
{
    QStringList values;
    for (const QString &line : lines(output)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == name)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

// Four boxes COM7..COM10: COM7's DFU serial equals its COM serial, COM8's differs, COM9's and COM10's
// collide (FFFFFFFEFFFF). All in DFU mode with the driver bound.
class FourBoxes
{
public:
    FourBoxes()
    {
        BoxOptions base;
        base.bootDelayMs = 30;
        base.dfuAppearDelayMs = 0;
        boxes = world.addBoxes(SimWorld::boxSet(4, SimWorld::DfuSerials::Mixed, base));
        for (BoxEmulator *box : boxes)
            box->enterDfu();
    }
    ToolRun programmer(const QStringList &arguments) const
    {
        return runTool(world.programmerPath(), arguments, world.processEnvironment());
    }

    SimWorld world;
    QList<BoxEmulator *> boxes;
};

} // namespace

class ManyBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void eachBoxHasItsFolderLocationAndSerials();
    void writeGoesToTheBoxTheSerialSelects_data();
    void writeGoesToTheBoxTheSerialSelects();
    void listUsbShowsEveryReachableDfuDevice();
    void bootRequestGoesToTheSelectedBox();
    void aBoxsOwnModeTouchesThatBoxOnly();
    void windowsToolsListEveryBoxWithItsSerial();
};

void ManyBoxesTest::eachBoxHasItsFolderLocationAndSerials()
{
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    // The first box keeps box/ (and boxes/COM7 links to it); the others have boxes/DEVICE.
    QCOMPARE(f.world.boxFolder(0), f.world.root() + QStringLiteral("/box"));
    QVERIFY(QFileInfo(f.world.root() + QStringLiteral("/boxes/COM7")).isSymLink());
    QCOMPARE(f.world.boxFolder(2), f.world.root() + QStringLiteral("/boxes/COM9"));
    QCOMPARE(f.world.findBox(QStringLiteral("COM7")), f.boxes[0]);
    QCOMPARE(f.world.findBox(QStringLiteral("COM10")), f.boxes[3]);
    QVERIFY(!f.world.findBox(QStringLiteral("COM11")));
    const QStringList dfuSerials{QStringLiteral("3473356B3107"), QStringLiteral("3473356B3208"),
                                 QStringLiteral("FFFFFFFEFFFF"), QStringLiteral("FFFFFFFEFFFF")};
    for (int i = 0; i < 4; ++i) {
        const BoxStateFile state = f.world.boxState(i);
        QCOMPARE(state.mode, QStringLiteral("dfu"));
        QCOMPARE(state.device, QStringLiteral("COM%1").arg(7 + i));
        QCOMPARE(state.location, QStringLiteral("1-1.%1").arg(7 + i));
        QCOMPARE(state.serial, QStringLiteral("3473356B31%1").arg(7 + i, 2, 10, QLatin1Char('0')));
        QCOMPARE(state.dfuSerial, dfuSerials[i]);
    }
    // Back in application mode, the COM port's line carries the same location and the COM serial; the DFU
    // line (a box that lists it) carries the same location and the DFU serial.
    f.boxes[1]->plug();
    BoxOptions listed;
    listed.device = QStringLiteral("COM20");
    listed.usbLocation = QStringLiteral("2-3.4");
    listed.usbSerial = QStringLiteral("ABCDEF012345");
    listed.dfuSerial = QStringLiteral("STM32FxSTM32");
    listed.dfuInPortList = true;
    listed.startInDfu = true;
    f.world.addBox(listed);
    const QList<PortLine> ports = simfiles::readPorts(f.world.root());
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports[0].device, QStringLiteral("COM8"));
    QCOMPARE(ports[0].location, QStringLiteral("1-1.8"));
    QCOMPARE(ports[0].serial, QStringLiteral("3473356B3108"));
    QCOMPARE(ports[1].device, QStringLiteral("DFU-COM20"));
    QCOMPARE(ports[1].location, QStringLiteral("2-3.4"));
    QCOMPARE(ports[1].serial, QStringLiteral("STM32FxSTM32"));
    // An older five-field line still reads.
    PortLine old;
    QVERIFY(PortLine::parse("COM1\tCommunications Port (COM1)\t\t\t/dev/pts/1", &old));
    QCOMPARE(old.path, QStringLiteral("/dev/pts/1"));
    QVERIFY(old.location.isEmpty() && old.serial.isEmpty());
}

void ManyBoxesTest::writeGoesToTheBoxTheSerialSelects_data()
{
    QTest::addColumn<QString>("serial");  // empty: no sn=
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("written");     // index of the box whose flash holds the image, -1 none
    QTest::newRow("equal serial") << "3473356B3107" << 0 << 0;
    QTest::newRow("differing DFU serial") << "3473356B3208" << 0 << 1;
    QTest::newRow("COM serial of a box whose DFU serial differs") << "3473356B3108" << 1 << -1;
    QTest::newRow("colliding serial: the first of them") << "FFFFFFFEFFFF" << 0 << 2;
    QTest::newRow("unknown serial") << "0123456789AB" << 1 << -1;
    QTest::newRow("no sn=: the first DFU device") << "" << 0 << 0;
}

void ManyBoxesTest::writeGoesToTheBoxTheSerialSelects()
{
    QFETCH(QString, serial);
    QFETCH(int, exitCode);
    QFETCH(int, written);
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    QStringList args{QStringLiteral("-c"), QStringLiteral("port=USB1")};
    if (!serial.isEmpty())
        args << QStringLiteral("sn=") + serial;
    args << QStringLiteral("-e") << QStringLiteral("all") << QStringLiteral("-w") << f.world.firmwarePath()
         << QStringLiteral("0x08000000") << QStringLiteral("-v");
    const ToolRun run = f.programmer(args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0)
        QVERIFY(lines(run.output).contains(QStringLiteral("Error: Target device not found")));
    else
        QCOMPARE(fieldValues(run.output, QStringLiteral("SN")), QStringList{f.world.boxState(written).dfuSerial});
    QFile image(f.world.firmwarePath());
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray expected = image.readAll();
    for (int i = 0; i < 4; ++i) {
        if (i == written)
            QCOMPARE(f.world.flashContents(i), expected);
        else
            QVERIFY2(!QFile::exists(f.world.flashPath(i)), qPrintable(QStringLiteral("box %1 was written").arg(i)));
    }
    // The arguments line in the programmer's log names the serial the write used.
    QCOMPARE(f.world.toolLog(QStringLiteral("programmer")).size(), 1);
    QCOMPARE(f.world.toolLog(QStringLiteral("programmer"))[0].contains(QStringLiteral("sn=") + serial),
             !serial.isEmpty());
}

void ManyBoxesTest::listUsbShowsEveryReachableDfuDevice()
{
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    f.boxes[1]->plug();              // back on its COM port: not listed
    f.boxes[3]->setDfuDriver(false);  // no driver bound: the tool cannot reach it
    const ToolRun run = f.programmer({QStringLiteral("-l"), QStringLiteral("usb")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(lines(run.output).contains(QStringLiteral("Total number of available STM32 device in DFU mode: 2")));
    QCOMPARE(fieldValues(run.output, QStringLiteral("Device Index")),
             (QStringList{QStringLiteral("USB1"), QStringLiteral("USB2")}));
    QCOMPARE(fieldValues(run.output, QStringLiteral("Serial number")),
             (QStringList{QStringLiteral("3473356B3107"), QStringLiteral("FFFFFFFEFFFF")}));
    QCOMPARE(fieldValues(run.output, QStringLiteral("Product ID")).size(), 2);
}

void ManyBoxesTest::bootRequestGoesToTheSelectedBox()
{
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    const ToolRun run = f.programmer({QStringLiteral("-c"), QStringLiteral("port=USB1"),
                                      QStringLiteral("sn=3473356B3208"), QStringLiteral("-rst")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(f.boxes[1]->waitForMode(BoxMode::App, 5000));
    for (int i : {0, 2, 3})
        QCOMPARE(f.boxes[i]->mode(), BoxMode::Dfu);
}

// fail in COM8's own programmer.mode: its write fails as with tools/programmer.mode, COM7's works; the box's
// mode replaces the tool-wide one for its commands (here slow-go, which COM8's empty file turns off).
void ManyBoxesTest::aBoxsOwnModeTouchesThatBoxOnly()
{
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    QVERIFY(simfiles::writeAtomically(f.world.boxFolder(1) + QStringLiteral("/programmer.mode"), "fail\n"));
    const QString image = f.world.firmwarePath();
    const auto write = [&](const QString &serial) {
        return f.programmer({QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("sn=") + serial,
                             QStringLiteral("-e"), QStringLiteral("all"), QStringLiteral("-w"), image,
                             QStringLiteral("0x08000000"), QStringLiteral("-v")});
    };
    const ToolRun failed = write(QStringLiteral("3473356B3208"));
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.output.contains("Error: Mass erase operation failed.Please verify flash protection"), failed.output);
    QVERIFY(f.world.flashContents(1).isEmpty());
    const ToolRun worked = write(QStringLiteral("3473356B3107"));
    QCOMPARE(worked.exitCode, 0);
    QVERIFY(!f.world.flashContents(0).isEmpty());

    f.world.setToolMode(QStringLiteral("programmer"), QStringLiteral("go-fails"));
    QVERIFY(simfiles::writeAtomically(f.world.boxFolder(1) + QStringLiteral("/programmer.mode"), ""));
    const auto go = [&](const QString &serial) {
        return f.programmer({QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("sn=") + serial,
                             QStringLiteral("-g"), QStringLiteral("0x08000000")});
    };
    QCOMPARE(go(QStringLiteral("3473356B3107")).exitCode, 1);
    QCOMPARE(go(QStringLiteral("3473356B3208")).exitCode, 0);
}

void ManyBoxesTest::windowsToolsListEveryBoxWithItsSerial()
{
    FourBoxes f;
    QVERIFY2(f.world.isValid(), qPrintable(f.world.errorString()));
    f.boxes[0]->plug();
    const ToolRun pnputil = runTool(f.world.toolPath(QStringLiteral("pnputil")),
                                    {QStringLiteral("/enum-devices"), QStringLiteral("/connected")},
                                    f.world.processEnvironment());
    QCOMPARE(pnputil.exitCode, 0);
    const QStringList ids = fieldValues(pnputil.output, QStringLiteral("Instance ID"));
    QVERIFY(ids.contains(QStringLiteral("USB\\VID_0483&PID_5740\\3473356B3107")));
    QVERIFY(ids.contains(QStringLiteral("USB\\VID_0483&PID_DF11\\3473356B3208")));
    QCOMPARE(ids.count(QStringLiteral("USB\\VID_0483&PID_DF11\\FFFFFFFEFFFF")), 2);
    const ToolRun wmic = runTool(f.world.toolPath(QStringLiteral("wmic")),
                                 {QStringLiteral("path"), QStringLiteral("Win32_USBControllerDevice"),
                                  QStringLiteral("get"), QStringLiteral("Dependent")},
                                 f.world.processEnvironment());
    QCOMPARE(wmic.exitCode, 0);
    QCOMPARE(wmic.output.count("PID_DF11\\\\FFFFFFFEFFFF"), 2);
    QVERIFY(wmic.output.contains("PID_DF11\\\\3473356B3208"));
}

QTEST_GUILESS_MAIN(ManyBoxesTest)
#include "tst_sim_many_boxes.moc"
