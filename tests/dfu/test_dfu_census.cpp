// Counting STM32 DFU devices: every method's output parsed apart from I/O, and the count over the
// simulated host with one box and with two left in their bootloader.
#include "dfu/dfu_census.h"
#include "support/sim_host.h"
#include "host/platform.h"

#include <QTest>

using namespace orvi;

namespace {

// Builds a port entry whose description is a fixed placeholder, so only the device name and the
// USB ids can matter to the count.
PortEntry port(const QString& device, quint16 vid, quint16 pid) { return {device, QStringLiteral("x"), vid, pid}; }

// Two bootloader instances with different serials and, between them, the box's application-mode
// port under PID 5740, which must not be counted: the expected count is 2.
const QString PNPUTIL_TWO =
    QStringLiteral("Microsoft PnP Utility\r\n\r\n"
                   "Instance ID:                USB\\VID_0483&PID_DF11\\3473356B3107\r\n"
                   "Device Description:         STM32  BOOTLOADER\r\n\r\n"
                   "Instance ID:                USB\\VID_0483&PID_5740\\3473356B3108\r\n\r\n"
                   "Instance ID:                USB\\VID_0483&PID_DF11\\205F32A45431\r\n"
                   "Device Description:         DFU in FS Mode\r\n");
// wmic output with doubled backslashes and \r\r\n line ends: one bootloader line and one line of
// another vendor, so the count is 1.
const QString WMIC_ONE = QStringLiteral(
    "Dependent  \r\r\n"
    "\\\\PC\\root\\cimv2:Win32_PnPEntity.DeviceID=\"USB\\\\VID_0483&PID_DF11\\\\3473356B3107\"  \r\r\n"
    "\\\\PC\\root\\cimv2:Win32_PnPEntity.DeviceID=\"USB\\\\VID_046D&PID_C534\\\\5&1B2C3D4&0&2\"  \r\r\n");

}  // namespace

class TestDfuCensus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows give the parser, its input and the expected number of distinct devices: an instance id
    // repeated under another label counts once, case does not matter, PID 5740 alone gives 0 and
    // empty output gives 0.
    void tool_outputs_are_counted_by_distinct_device_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("count");
        QTest::newRow("pnputil, two bootloaders") << "pnputil" << PNPUTIL_TWO << 2;
        QTest::newRow("pnputil, one listed twice") << "pnputil"
            << QStringLiteral("Instance ID: USB\\VID_0483&PID_DF11\\ABC\r\nParent: USB\\VID_0483&PID_DF11\\ABC\r\n") << 1;
        QTest::newRow("pnputil, lower case") << "pnputil" << QStringLiteral("usb\\vid_0483&pid_df11\\abc") << 1;
        QTest::newRow("pnputil, the box on its COM port only") << "pnputil"
            << QStringLiteral("Instance ID: USB\\VID_0483&PID_5740\\3473356B3107\r\n") << 0;
        QTest::newRow("pnputil, empty") << "pnputil" << QString() << 0;
        QTest::newRow("wmic, one (doubled backslashes)") << "wmic" << WMIC_ONE << 1;
    }
    void tool_outputs_are_counted_by_distinct_device() {
        QFETCH(QString, tool);
        QFETCH(QString, output);
        QFETCH(int, count);
        // Any tool name other than "wmic" goes to the pnputil parser.
        QCOMPARE(tool == QLatin1String("wmic") ? count_dfu_in_wmic_output(output) : count_dfu_in_pnputil_output(output),
                 count);
    }

    void the_port_list_counts_only_the_bootloaders_ids() {
        // Only entries with VID 0483 and PID df11 count: the two DFU entries give 2, while the PID
        // 5740 port and the COM1 entry with zero ids give nothing.
        QCOMPARE(count_dfu_ports({port("COM7", 0x0483, 0x5740), port("DFU-COM7", 0x0483, 0xdf11),
                                  port("DFU-COM8", 0x0483, 0xdf11), port("COM1", 0, 0)}),
                 2);
        // An entry with no USB ids at all is not counted either.
        QCOMPARE(count_dfu_ports({{QStringLiteral("COM1"), QStringLiteral("x"), std::nullopt, std::nullopt}}), 0);
    }

    void the_simulated_host_is_counted_data() {
        QTest::addColumn<int>("boxes_in_dfu");
        QTest::addColumn<QString>("pnputil_mode");
        QTest::addColumn<int>("count");  // -1: unknown
        QTest::newRow("none") << 0 << QString() << 0;
        QTest::newRow("one") << 1 << QString() << 1;
        QTest::newRow("two") << 2 << QString() << 2;
        // With pnputil failing, the count comes through wmic instead and is still 1.
        QTest::newRow("one, pnputil failing: wmic counts") << 1 << QStringLiteral("fail") << 1;
    }
    void the_simulated_host_is_counted() {
        QFETCH(int, boxes_in_dfu);
        QFETCH(QString, pnputil_mode);
        QFETCH(int, count);
        const auto host = test::make_world();
        QVERIFY(host);
        sim::SimWorld& world = *host;
        world.setToolMode(QStringLiteral("pnputil"), pnputil_mode);
        for (int i = 0; i < boxes_in_dfu; ++i) {
            sim::BoxOptions options;
            // Boxes get COM7, COM8 and so on, one device name each.
            options.device = QStringLiteral("COM%1").arg(7 + i);
            options.startInDfu = true;
            options.dfuInPortList = i > 0;  // further boxes are seen only through the ports file
            world.addBox(options);
        }
        // An empty optional is read as -1 so that an unknown count never compares equal to 0.
        const std::optional<int> counted = dfu_device_count();
        QCOMPARE(counted.value_or(-1), count);
    }

    void a_count_no_tool_can_give_is_unknown_not_zero() {
        const auto host = test::make_world();
        QVERIFY(host);
        sim::SimWorld& world = *host;
        sim::BoxOptions options;
        options.startInDfu = true;
        world.addBox(options);
        world.setToolMode(QStringLiteral("pnputil"), QStringLiteral("fail"));
        world.setToolMode(QStringLiteral("wmic"), QStringLiteral("fail"));
        // With both tools failing the count must be an empty optional, even though a box sits in
        // its bootloader; a 0 here would claim there is no device.
        QVERIFY(!dfu_device_count());
    }
};

QTEST_GUILESS_MAIN(TestDfuCensus)
#include "test_dfu_census.moc"
