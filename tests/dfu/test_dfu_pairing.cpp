// Pairing a box (its COM port's USB location and CDC serial) with one of the present DFU devices: the
// location decides, the serials cross-check, and every doubt leaves the pairing uncertain.
#include "dfu/dfu_pairing.h"

#include <QTest>

using namespace orvi;

namespace {
// "location/serial" texts -> devices
QList<UsbDevice> devices(const QStringList& specs) {
    QList<UsbDevice> list;
    for (const QString& spec : specs) {
        // QStringList::value gives an empty string for a missing index, so "1-1.2/" yields a
        // device with an empty serial. The serial is also appended to the instance id.
        const QStringList parts = spec.split(QLatin1Char('/'));
        list.append({QStringLiteral("USB\\VID_0483&PID_DF11\\") + parts.value(1), parts.value(0), parts.value(1)});
    }
    return list;
}
}  // namespace

// A table of pairings between one box and the present DFU devices, plus the lookup of a box's
// identity in a port list.
class TestDfuPairing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pairing_data();
    void pairing();
    void identity_from_port_list();
};

// The USB location decides the pairing, even when the bootloader reports a serial other than the
// box's, and an unknown CDC serial still pairs. Doubt arises with no location, a location with no
// device, no devices at all, two devices at one location, serials repeated across devices ignoring
// letter case, the box's serial at another location, an empty serial, or a serial that cannot be
// given to the programmer.
void TestDfuPairing::pairing_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("cdc_serial");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("paired_serial");  // empty: uncertain
    QTest::addColumn<QString>("doubt_word");     // a word of the doubt's text

    QTest::newRow("same serial at the location") << "1-1.2" << "AB01" << QStringList{"1-1.2/AB01"} << "AB01" << "";
    QTest::newRow("other serial at the location (bootloader reports its own)")
        << "1-1.2" << "AB01" << QStringList{"1-1.2/20683A"} << "20683A" << "";
    QTest::newRow("four boxes, each its own") << "1-1.3" << "AB03"
                                              << QStringList{"1-1.1/AB01", "1-1.2/AB02", "1-1.3/AB03", "1-1.4/AB04"}
                                              << "AB03" << "";
    QTest::newRow("CDC serial unknown") << "1-1.2" << "" << QStringList{"1-1.2/AB01", "1-1.3/AB02"} << "AB01" << "";
    QTest::newRow("no location known") << "" << "AB01" << QStringList{"1-1.2/AB01"} << "" << "location";
    QTest::newRow("location does not match") << "1-1.2" << "AB01" << QStringList{"1-1.5/AB01"} << "" << "1-1.2";
    QTest::newRow("no DFU device at all") << "1-1.2" << "AB01" << QStringList{} << "" << "no DFU device";
    QTest::newRow("two devices at one location") << "1-1.2" << "AB01" << QStringList{"1-1.2/AB01", "1-1.2/AB02"}
                                                 << "" << "2 DFU devices";
    QTest::newRow("serials collide") << "1-1.2" << "AB01"
                                     << QStringList{"1-1.2/FFFFFFFEFFFF", "1-1.3/FFFFFFFEFFFF"} << "" << "two DFU devices";
    QTest::newRow("serials collide in another letter case")
        << "1-1.2" << "AB01" << QStringList{"1-1.2/STM32FxSTM32", "1-1.3/stm32fxstm32"} << "" << "two DFU devices";
    QTest::newRow("box's serial seen elsewhere") << "1-1.2" << "AB01" << QStringList{"1-1.2/20683A", "1-1.3/AB01"}
                                                 << "" << "1-1.3";
    QTest::newRow("DFU device without serial") << "1-1.2" << "AB01" << QStringList{"1-1.2/"} << "" << "no serial";
    QTest::newRow("serial the programmer cannot be given")
        << "1-1.2" << "AB01" << QStringList{"1-1.2/AB 01 -e"} << "" << "cannot be given";
}

void TestDfuPairing::pairing() {
    QFETCH(QString, location);
    QFETCH(QString, cdc_serial);
    QFETCH(QStringList, present);
    QFETCH(QString, paired_serial);
    QFETCH(QString, doubt_word);
    // The box is identified by port COM7 with the row's location and CDC serial.
    const DfuPairing pairing = pair_dfu_device({QStringLiteral("COM7"), location, cdc_serial}, devices(present));
    // An empty expected serial marks an uncertain row, whose doubt text must contain the row's
    // word.
    if (paired_serial.isEmpty()) {
        QVERIFY(!pairing.certain());
        QVERIFY2(pairing.doubt.contains(doubt_word), qPrintable(pairing.doubt));
    } else {
        // A certain pairing has a device at the box's own location and an empty doubt.
        QVERIFY2(pairing.certain(), qPrintable(pairing.doubt));
        QCOMPARE(pairing.device->serial, paired_serial);
        QCOMPARE(pairing.device->location, location);
        QVERIFY(pairing.doubt.isEmpty());
    }
}

void TestDfuPairing::identity_from_port_list() {
    const QList<PortEntry> ports = {
        {QStringLiteral("COM3"), QStringLiteral("Bluetooth"), std::nullopt, std::nullopt},
        {QStringLiteral("COM7"), QStringLiteral("Orvi"), 0x0483, 0x5740, QStringLiteral("1-1.2"), QStringLiteral("AB01")},
    };
    // The port name matches regardless of letter case: "com7" finds the COM7 entry.
    const BoxIdentity box = box_identity_of(QStringLiteral("com7"), ports);
    QCOMPARE(box.location, QStringLiteral("1-1.2"));
    QCOMPARE(box.serial, QStringLiteral("AB01"));
    // An unknown port keeps the asked name, with empty location and serial.
    const BoxIdentity missing = box_identity_of(QStringLiteral("COM9"), ports);
    QCOMPARE(missing.port, QStringLiteral("COM9"));
    QVERIFY(missing.location.isEmpty() && missing.serial.isEmpty());
}

QTEST_GUILESS_MAIN(TestDfuPairing)
#include "test_dfu_pairing.moc"
