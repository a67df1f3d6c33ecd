// Port discovery over tables of enumerations: the order of the list, which ports are surely a box, which
// must be probed, the display texts of the developer window, and the wait for the box's COM port.
#include "device/ports.h"
#include "host/platform.h"
#include "host/port_wait.h"
#include "host/timings.h"
#include "support/test_platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;

// Registers QList<PortEntry> as a Qt metatype so QTest::addColumn and QFETCH can carry whole port
// tables as row data.
Q_DECLARE_METATYPE(QList<orvi::PortEntry>)

namespace {

// Description template for the maker's driver. The last classification row fills %1 with letters,
// so the description no longer names the device and the order must come from the device name
// alone.
const QString STM = QStringLiteral("STMicroelectronics Virtual COM Port (%1)");

// Every call gives the same pair of USB ids, so among rows built with usb() only the device and
// the description differ.
PortEntry usb(const QString& device, const QString& description) {
    return PortEntry{device, description, quint16(0x0483), quint16(0x5740)};
}

// Entry without USB ids. The rows show that such a port is probed only when its description has an
// English generic wording, and never when it has a localised one.
PortEntry plain(const QString& device, const QString& description) {
    return PortEntry{device, description, std::nullopt, std::nullopt};
}

// One record of the sim platform's ports file, in the tab-separated layout that
// live_calls_enumerate_afresh also writes: device, description, two hex ids, a path, then a
// newline.
const QByteArray BOX_LINE = "COM7\tSTMicroelectronics Virtual COM Port (COM7)\t0483\t5740\t/dev/null\n";

// Truncate replaces the whole ports file, so writing an empty array leaves no port listed. It
// returns false when the file cannot be opened or the write is short, and each caller checks that
// with QVERIFY.
bool write_ports(const QString& dir, const QByteArray& lines) {
    QFile ports(QDir(dir).filePath(QStringLiteral("ports")));
    if (!ports.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return ports.write(lines) == lines.size();
}

// Keeps only the device names, in list order, so the comparisons check membership and order but
// not descriptions.
QStringList devices(const QList<PortPair>& pairs) {
    QStringList result;
    for (const auto& [device, description] : pairs) result << device;
    return result;
}

}  // namespace

class TestPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives an enumeration in arbitrary order and the device names expected from
    // stm_ports_of and unknown_serial_ports_of. No row expects a device in both lists.
    void classification_data() {
        QTest::addColumn<QList<PortEntry>>("ports");
        QTest::addColumn<QStringList>("stm");
        QTest::addColumn<QStringList>("unknown");

        // Ordering is by number: as text "COM10" sorts before "COM9", but 10 > 9, so COM9 comes
        // first.
        QTest::newRow("COM10 sorts after COM9")
            << QList<PortEntry>{usb("COM10", STM.arg("COM10")), usb("COM9", STM.arg("COM9"))}
            << QStringList{"COM9", "COM10"} << QStringList{};
        QTest::newRow("maker's driver is never an unknown port")
            << QList<PortEntry>{usb("COM3", QStringLiteral("STMicroelectronics Virtual COM Port (COM3)"))}
            << QStringList{"COM3"} << QStringList{};
        QTest::newRow("generic USB serial must be probed")
            << QList<PortEntry>{usb("COM5", QStringLiteral("USB Serial Device (COM5)"))} << QStringList{}
            << QStringList{"COM5"};
        // Both entries carry product id 0xdf11 and neither lands in a list, not even COM8 with its
        // generic wording, so this id pair excludes a port outright.
        QTest::newRow("the STM32 bootloader is no port of a box")
            << QList<PortEntry>{PortEntry{QStringLiteral("DFU-COM7"), QStringLiteral("STM32  BOOTLOADER"), quint16(0x0483),
                                          quint16(0xdf11)},
                                PortEntry{QStringLiteral("COM8"), QStringLiteral("USB Serial Device (COM8)"),
                                          quint16(0x0483), quint16(0xdf11)}}
            << QStringList{} << QStringList{};
        QTest::newRow("bluetooth link is neither")
            << QList<PortEntry>{plain("COM4", QStringLiteral("Standard Serial over Bluetooth link (COM4)"))}
            << QStringList{} << QStringList{};
        // The unknown list is sorted by the digits of the device names (1, 8, 12, 21), not given
        // in enumeration order; each wording here counts as generic.
        QTest::newRow("each generic wording, in port order")
            << QList<PortEntry>{usb("COM21", QStringLiteral("Prolific USB-Serial Controller")),
                                plain("COM2", QStringLiteral("Communications Port (COM2)")),
                                usb("COM12", QStringLiteral("USB Serial Port (COM12)")),
                                usb("COM8", QStringLiteral("Silicon Labs CP210x Serial Device")),
                                plain("COM1", QStringLiteral("Virtual COM PORT"))}
            << QStringList{} << QStringList{"COM1", "COM8", "COM12", "COM21"};
        // The description has an STM marker and a generic wording at once; the port goes to the
        // STM list only.
        QTest::newRow("STM wins over a generic wording")
            << QList<PortEntry>{usb("COM6", QStringLiteral("STM USB Serial Device"))} << QStringList{"COM6"}
            << QStringList{};
        // The German and French descriptions match no English wording, yet COM5 and COM7 are
        // probed because they carry USB ids.
        QTest::newRow("localised inbox driver descriptions are probed by their USB ids")
            << QList<PortEntry>{usb("COM7", QStringLiteral("Serielles USB-Gerät (COM7)")),
                                usb("COM5", QStringLiteral("Périphérique série USB (COM5)")),
                                usb("COM9", QStringLiteral("STMicroelectronics Virtual COM Port (COM9)"))}
            << QStringList{"COM9"} << QStringList{"COM5", "COM7"};
        // Without USB ids, localised wordings match nothing, so neither port is listed.
        QTest::newRow("a port without USB ids needs an English wording")
            << QList<PortEntry>{plain("COM1", QStringLiteral("Kommunikationsanschluss (COM1)")),
                                plain("COM3", QStringLiteral("Lien série sur Bluetooth standard (COM3)"))}
            << QStringList{} << QStringList{};
        // Only the vendor id is set; one id is enough to make the port worth probing.
        QTest::newRow("a USB id alone makes a port worth probing")
            << QList<PortEntry>{PortEntry{QStringLiteral("COM4"), QStringLiteral("Gerät"), quint16(0x1a86), std::nullopt}}
            << QStringList{} << QStringList{"COM4"};
        // "tty" has no digits and comes first; "ttyACM1" and "COM1" tie and keep their enumeration
        // order; "x1y0" ends last.
        QTest::newRow("digits anywhere in the name, ties keep enumeration order")
            << QList<PortEntry>{usb("ttyACM1", STM.arg("a")), usb("COM1", STM.arg("b")), usb("tty", STM.arg("c")),
                                usb("x1y0", STM.arg("d"))}
            << QStringList{"tty", "ttyACM1", "COM1", "x1y0"} << QStringList{};
    }
    // Both functions take the table directly, so no platform or ports file is involved here.
    void classification() {
        QFETCH(QList<PortEntry>, ports);
        QFETCH(QStringList, stm);
        QFETCH(QStringList, unknown);
        QCOMPARE(devices(stm_ports_of(ports)), stm);
        QCOMPARE(devices(unknown_serial_ports_of(ports)), unknown);
    }

    // Display texts follow the same numeric order, with COM3 before COM12, in the form device, two
    // spaces, em dash, two spaces, description; port_device takes the device back out of such a
    // text. An empty enumeration gives a single placeholder entry instead of an empty list.
    void display_texts_and_their_device_part() {
        const QStringList shown = all_ports_display_of(
            {usb("COM12", QStringLiteral("USB Serial Device (COM12)")), usb("COM3", STM.arg("COM3"))});
        QCOMPARE(shown, (QStringList{QStringLiteral("COM3  —  STMicroelectronics Virtual COM Port (COM3)"),
                                     QStringLiteral("COM12  —  USB Serial Device (COM12)")}));
        QCOMPARE(orvi::port_device(shown.first()), QStringLiteral("COM3"));
        QCOMPARE(all_ports_display_of({}), QStringList{QStringLiteral("(no ports found)")});
    }

    // port_device trims spaces and cuts at the first em dash only: "COM9 — a — b" gives COM9. An
    // ASCII hyphen is no separator, so "COM9 - x" comes back whole; a null text gives an empty
    // one.
    void device_part_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("device");
        QTest::newRow("display text") << QStringLiteral("COM3  —  STMicroelectronics Virtual COM Port (COM3)") << "COM3";
        QTest::newRow("typed name") << QStringLiteral("  COM7 ") << "COM7";
        QTest::newRow("first dash only") << QStringLiteral("COM9 — a — b") << "COM9";
        QTest::newRow("hyphen is not a dash") << QStringLiteral("COM9 - x") << "COM9 - x";
        QTest::newRow("empty") << QString() << "";
    }
    void device_part() {
        QFETCH(QString, text);
        QFETCH(QString, device);
        QCOMPARE(orvi::port_device(text), device);
    }

    // The live calls read a fresh enumeration every time (the sim platform's ports file).
    void live_calls_enumerate_afresh() {
        QTemporaryDir dir;
        // The temporary dir has no ports file yet, so the first call lists no port.
        set_platform(test::TestPlatform::with_test_environment(dir.path()));
        QCOMPARE(all_ports_display(), QStringList{QStringLiteral("(no ports found)")});
        // The file is written only after the first call; the later calls still see both ports, so
        // the empty enumeration was not kept.
        QFile ports(QDir(dir.path()).filePath(QStringLiteral("ports")));
        QVERIFY(ports.open(QIODevice::WriteOnly));
        ports.write("COM11\tUSB Serial Device (COM11)\t1a86\t7523\t/dev/null\n"
                    "COM7\tSTMicroelectronics Virtual COM Port (COM7)\t0483\t5740\t/dev/null\n");
        ports.close();
        QCOMPARE(devices(stm_ports()), QStringList{"COM7"});
        // COM11 has a generic wording and USB ids, so it goes to the unknown list, while COM7 goes
        // to the STM list.
        QCOMPARE(devices(unknown_serial_ports()), QStringList{"COM11"});
        QCOMPARE(all_ports_display().size(), 2);
        // Switches back to the default test environment, so later tests do not read from this
        // temporary dir, which is removed at scope end.
        set_platform(test::TestPlatform::with_test_environment());
    }

    // The wait for the box's COM port after the go command, on a clock the test drives (half a second
    // a pass): it returns as soon as a port of that name is listed again, never for another name.
    void wait_for_vcp_data() {
        // Each row gives the port waited for, the expected result and the ticks passed to the
        // progress callback. For COM7 the record written at tick 2 ends the wait before any tick
        // 3; COM8 never matches, so ticks run to 4 and the 4.5 s budget runs out.
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("back");
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("same name returns at tick 2") << "COM7" << true << QList<int>{0, 1, 2};
        QTest::newRow("another name never counts") << "COM8" << false << QList<int>{0, 1, 2, 3, 4};
    }
    void wait_for_vcp() {
        QFETCH(QString, port);
        QFETCH(bool, back);
        QFETCH(QList<int>, progress);
        QTemporaryDir dir;
        set_platform(test::TestPlatform::with_test_environment(dir.path()));
        // An empty ports file, so the first passes find nothing.
        QVERIFY(write_ports(dir.path(), {}));
        Timings t;
        t.wait_poll_interval = 0.001;  // the passes' pause: the driven clock counts the time
        set_timings(t);
        double clock = 1000.0;
        // The lambda reads clock by reference, so each increment made in the abort check is the
        // time the wait sees.
        set_detection_clock_for_testing([&clock] { return clock; });
        QList<int> seen;
        bool written = true;
        const bool result = orvi::wait_for_vcp(
            port, 4.5,
            [&] {
                // Each abort check moves the clock by half a second and never aborts, so the wait
                // ends only on the port appearing or on its budget.
                clock += 0.5;
                return false;
            },
            [&](int tick) {
                seen << tick;
                // A failed write is kept in written and checked after the wait, so it shows as its
                // own failure instead of a mismatch in result.
                if (tick == 2) written = write_ports(dir.path(), BOX_LINE);  // the box comes back as COM7
            });
        // The clock, timings and platform are reset before any check, because a failing QVERIFY or
        // QCOMPARE returns from the function and would leave them set for later tests.
        set_detection_clock_for_testing({});
        set_timings(Timings{});
        set_platform(test::TestPlatform::with_test_environment());
        QVERIFY(written);
        QCOMPARE(result, back);
        QCOMPARE(seen, progress);
    }

    void wait_for_vcp_ends_on_abort() {
        QTemporaryDir dir;
        set_platform(test::TestPlatform::with_test_environment(dir.path()));
        QVERIFY(write_ports(dir.path(), {}));
        int progress_calls = 0;
        // The abort check returns true at once, so the wait gives false without a single progress
        // call, despite its 20 s budget.
        QVERIFY(!orvi::wait_for_vcp(QStringLiteral("COM7"), 20.0, [] { return true; }, [&](int) { ++progress_calls; }));
        QCOMPARE(progress_calls, 0);
        set_platform(test::TestPlatform::with_test_environment());
    }
};

QTEST_GUILESS_MAIN(TestPorts)
#include "test_ports.moc"
