// The simulated platform's USB view of several boxes: each COM port and each DFU device with the box's USB
// location and its serial number, whether the DFU serial equals, differs from or collides with the COM
// port's; the in-process query's modes (absent, fail, blind) hold for the list as for the presence query.
#include "host/sim_platform.h"
#include "simulator/sim_world.h"

#include <QTest>

using namespace orvi;
using orvi::sim::BoxEmulator;
using orvi::sim::BoxOptions;
using orvi::sim::SimWorld;

namespace {

// These are the vendor and product ids the platform is queried with: the CDC pair matches boxes in
// application mode, and the DFU pair matches them after enterDfu.
constexpr quint16 kVid = 0x0483;
constexpr quint16 kCdcPid = 0x5740;
constexpr quint16 kDfuPid = 0xdf11;

// With a zero appear delay, a box's DFU device is listed as soon as enterDfu returns, so the test
// never waits.
BoxOptions quick() {
    BoxOptions options;
    options.dfuAppearDelayMs = 0;
    return options;
}

}  // namespace

class TestSimUsbDevices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The kind is carried as an int and cast back to SimWorld::DfuSerials in the test. dfu_serials
    // gives each box's expected DFU serial in box order. Set beside the COM serials 3473356B3107
    // to 3473356B3110, "equal" repeats them, "differing" changes them, "colliding" gives every box
    // the same one, and "mixed" combines these per box.
    void ports_and_dfu_devices_carry_location_and_serial_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("dfu_serials");
        QTest::newRow("equal") << int(SimWorld::DfuSerials::Same)
                               << QStringList{"3473356B3107", "3473356B3108", "3473356B3109", "3473356B3110"};
        QTest::newRow("differing") << int(SimWorld::DfuSerials::Differ)
                                   << QStringList{"3473356B3207", "3473356B3208", "3473356B3209", "3473356B3210"};
        QTest::newRow("colliding") << int(SimWorld::DfuSerials::Collide)
                                   << QStringList{"FFFFFFFEFFFF", "FFFFFFFEFFFF", "FFFFFFFEFFFF", "FFFFFFFEFFFF"};
        QTest::newRow("mixed") << int(SimWorld::DfuSerials::Mixed)
                               << QStringList{"3473356B3107", "3473356B3208", "FFFFFFFEFFFF", "FFFFFFFEFFFF"};
    }

    void ports_and_dfu_devices_carry_location_and_serial() {
        QFETCH(int, kind);
        QFETCH(QStringList, dfu_serials);
        SimWorld world;
        QVERIFY2(world.isValid(), qPrintable(world.errorString()));
        // The four boxes occupy positions 7 to 10, and ports are listed in that order.
        const QList<BoxEmulator*> boxes = world.addBoxes(SimWorld::boxSet(4, SimWorld::DfuSerials(kind), quick()));
        const SimPlatform platform(world.root());

        // Application mode: four COM ports, each with its location and COM serial; no DFU device.
        const QList<PortEntry> ports = platform.list_ports();
        QCOMPARE(ports.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // The COM number, the location and the serial suffix all come from 7 + i. For i = 0
            // that gives COM7, 1-1.7 and serial 3473356B3107, since the width 2 with '0' fill pads
            // 7 to "07". For i = 3 it gives COM10, 1-1.10 and 3473356B3110.
            QCOMPARE(ports[i].device, QStringLiteral("COM%1").arg(7 + i));
            QCOMPARE(ports[i].usb_location, QStringLiteral("1-1.%1").arg(7 + i));
            QCOMPARE(ports[i].usb_serial, QStringLiteral("3473356B31%1").arg(7 + i, 2, 10, QLatin1Char('0')));
        }
        const auto cdc = platform.usb_devices(kVid, kCdcPid);
        QVERIFY(cdc);
        QCOMPARE(cdc->size(), 4);
        // The instance id is "USB\VID_xxxx&PID_xxxx\" followed by the serial, with the ids in
        // uppercase hex.
        QCOMPARE(cdc->at(0).instance_id, QStringLiteral("USB\\VID_0483&PID_5740\\3473356B3107"));
        QCOMPARE(cdc->at(3).location, QStringLiteral("1-1.10"));
        // In application mode the DFU list exists but is empty, and the presence query answers
        // false rather than nullopt.
        QCOMPARE(platform.usb_devices(kVid, kDfuPid)->size(), 0);
        QCOMPARE(platform.usb_device_present(kVid, kDfuPid), std::optional<bool>(false));

        // DFU mode: the COM ports go, four DFU devices come, each at its COM port's location.
        for (BoxEmulator* box : boxes) box->enterDfu();
        // Once every box is in DFU mode, no COM port is listed.
        QVERIFY(platform.list_ports().isEmpty());
        const auto dfu = platform.usb_devices(kVid, kDfuPid);
        QVERIFY(dfu);
        QCOMPARE(dfu->size(), 4);
        for (int i = 0; i < 4; ++i) {
            // Each DFU device reports the location its COM port had. In the colliding rows this
            // location is the only thing that tells the four boxes apart.
            QCOMPARE(dfu->at(i).location, QStringLiteral("1-1.%1").arg(7 + i));
            QCOMPARE(dfu->at(i).serial, dfu_serials[i]);
            QCOMPARE(dfu->at(i).instance_id, QStringLiteral("USB\\VID_0483&PID_DF11\\") + dfu_serials[i]);
        }
        QCOMPARE(platform.usb_device_present(kVid, kDfuPid), std::optional<bool>(true));
    }

    // With dfuInPortList, the box's DFU device also appears as a line of the ports file. It must
    // still be listed once, with the location string passed through unchanged and the serial from
    // the options.
    void a_dfu_line_in_the_ports_file_is_listed_once() {
        SimWorld world;
        QVERIFY2(world.isValid(), qPrintable(world.errorString()));
        BoxOptions options = quick();
        options.dfuInPortList = true;
        options.usbLocation = QStringLiteral("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)");
        options.dfuSerial = QStringLiteral("STM32FxSTM32");
        world.addBox(options).enterDfu();
        const SimPlatform platform(world.root());
        const auto dfu = platform.usb_devices(kVid, kDfuPid);
        QVERIFY(dfu);
        QCOMPARE(dfu->size(), 1);
        QCOMPARE(dfu->at(0).location, options.usbLocation);
        QCOMPARE(dfu->at(0).serial, QStringLiteral("STM32FxSTM32"));
    }

    // listed is the expected number of DFU devices. The value -1 means usb_devices returns
    // nullopt, and -2 means it throws PlatformError.
    void query_modes_hold_for_the_list_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("listed");  // -1: no query (nullopt), -2: throws
        QTest::newRow("normal") << "" << 2;
        QTest::newRow("absent") << "absent" << -1;
        QTest::newRow("fail") << "fail" << -2;
        QTest::newRow("blind") << "blind" << 0;
    }

    void query_modes_hold_for_the_list() {
        QFETCH(QString, mode);
        QFETCH(int, listed);
        SimWorld world;
        QVERIFY2(world.isValid(), qPrintable(world.errorString()));
        for (BoxEmulator* box : world.addBoxes(SimWorld::boxSet(2, SimWorld::DfuSerials::Collide, quick())))
            box->enterDfu();
        // The mode given to the "cfgmgr" tool governs usb_devices. An empty mode lists both boxes,
        // while "blind" returns an empty list even though two DFU devices exist.
        world.setToolMode(QStringLiteral("cfgmgr"), mode);
        const SimPlatform platform(world.root());
        if (listed == -2) {
            QVERIFY_THROWS_EXCEPTION(PlatformError, platform.usb_devices(kVid, kDfuPid));
            return;
        }
        const auto dfu = platform.usb_devices(kVid, kDfuPid);
        // A list must exist exactly when a count is expected, so "absent" gives nullopt rather
        // than an empty list.
        QCOMPARE(dfu.has_value(), listed >= 0);
        if (dfu) QCOMPARE(dfu->size(), listed);
    }
};

QTEST_GUILESS_MAIN(TestSimUsbDevices)
#include "test_sim_usb_devices.moc"
