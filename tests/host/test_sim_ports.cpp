// The ports file of the simulated platform: which lines are devices, and what each field becomes.
// Ids are exactly four hexadecimal digits or nothing; anything else skips the line (a wrong id must never
// turn into another device's id).
#include "host/sim_platform.h"

#include <QTest>

using namespace orvi;

// Registering std::optional<quint16> as a metatype lets it serve as a QTest column type for
// addColumn, QFETCH and QTEST.
Q_DECLARE_METATYPE(std::optional<quint16>)

class TestSimPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is one line of the ports file, with tab-separated fields for device, description,
    // vid, pid and path. When parsed is false, the remaining columns are never read, because
    // one_line returns after the size check.
    void one_line_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("device");
        QTest::addColumn<std::optional<quint16>>("vid");
        QTest::addColumn<std::optional<quint16>>("pid");
        QTest::addColumn<QString>("path");
        const std::optional<quint16> none;
        QTest::newRow("serial box") << QByteArray("COM7\tSTM VCP\t0483\t5740\t/dev/pts/5\n") << true << "COM7"
                                    << std::optional<quint16>(0x0483) << std::optional<quint16>(0x5740)
                                    << "/dev/pts/5";
        // The line ends in CR LF with an empty path field. The CR is dropped, the path comes back
        // empty, and the uppercase id DF11 still reads as 0xdf11.
        QTest::newRow("DFU device has no path") << QByteArray("USB\tSTM32  BOOTLOADER\t0483\tDF11\t\r\n") << true
                                                << "USB" << std::optional<quint16>(0x0483)
                                                << std::optional<quint16>(0xdf11) << "";
        // Empty id fields give nullopt instead of rejecting the line, and a line with no final
        // newline is still read.
        QTest::newRow("no ids") << QByteArray("COM1\tCommunications Port\t\t\t/dev/pts/1") << true << "COM1" << none
                                << none << "/dev/pts/1";
        QTest::newRow("four fields") << QByteArray("COM1\tx\t0483\t5740\n") << false << "" << none << none << "";
        // A device field holding only a space counts as no name, so the line is skipped.
        QTest::newRow("no device name") << QByteArray(" \tx\t0483\t5740\tp\n") << false << "" << none << none << "";
        QTest::newRow("short id") << QByteArray("COM1\tx\t483\t5740\tp\n") << false << "" << none << none << "";
        QTest::newRow("hex prefix") << QByteArray("COM1\tx\t0x1f\t5740\tp\n") << false << "" << none << none << "";
        QTest::newRow("plus sign") << QByteArray("COM1\tx\t+1f2\t5740\tp\n") << false << "" << none << none << "";
        // The explicit length 19 keeps the embedded NULs, which the C-string constructor would
        // stop at. The literal is split so that "\0" followed by "5" is not read as the octal
        // escape "\05". The id field is then four bytes, so only the hex-digit rule rejects it.
        QTest::newRow("NUL inside an id") << QByteArray("COM1\tx\t1\0\0" "5\t5740\tp\n", 19) << false << "" << none
                                          << none << "";
        QTest::newRow("not hex") << QByteArray("COM1\tx\t04g3\t5740\tp\n") << false << "" << none << none << "";
    }

    void one_line() {
        QFETCH(QByteArray, line);
        QFETCH(bool, parsed);
        const QList<SimPortLine> lines = parse_sim_ports(line);
        // A rejected line yields an empty list rather than an error.
        QCOMPARE(lines.size(), parsed ? 1 : 0);
        if (!parsed) return;
        QTEST(lines[0].entry.device, "device");
        QTEST(lines[0].entry.vid, "vid");
        QTEST(lines[0].entry.pid, "pid");
        QTEST(lines[0].path, "path");
    }

    // "garbage" has too few fields, and COM4's one-digit ids fail the four-digit rule. COM5, with
    // empty ids and an empty path, is kept, so two lines remain, in file order.
    void bad_lines_are_skipped_not_fatal() {
        const QList<SimPortLine> lines =
            parse_sim_ports("garbage\nCOM3\tA\t1a86\t7523\t/dev/pts/2\nCOM4\tB\t1\t2\t/p\nCOM5\tC\t\t\t\n");
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].entry.device, QStringLiteral("COM3"));
        QCOMPARE(lines[1].entry.device, QStringLiteral("COM5"));
    }
};

QTEST_GUILESS_MAIN(TestSimPorts)
#include "test_sim_ports.moc"
