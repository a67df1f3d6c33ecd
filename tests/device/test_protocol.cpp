// The box's command protocol apart from any port: the command bytes, version report recognition,
// reply decoding, version comparison and the hex dump that support reads.
#include "device/protocol.h"

#include <QTest>

using namespace orvi;

class TestProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void command_bytes() {
        // GV ends in CR LF, while DPL ends in CR only.
        QCOMPARE(GV_CMD.toHex(' '), QByteArray("47 56 0d 0a"));
        QCOMPARE(DPL_CMD.toHex(' '), QByteArray("44 50 4c 0d"));
        QCOMPARE(DPL_ACK, QStringLiteral("OK DPL On"));
    }

    void version_report_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("version");  // null: no version report
        // Each row gives raw reply bytes and the version expected, or a null string when the bytes
        // hold no report.
        QTest::newRow("plain report") << QByteArray("RV,0.319\r\n") << "0.319";
        QTest::newRow("text around it") << QByteArray("Orvi KT-7200\r\nRV,0.310\r\nREADY\r\n") << "0.310";
        QTest::newRow("first of two") << QByteArray("RV,0.301 RV,0.302") << "0.301";
        // The version keeps only digits and dots, so "1.2a" stops before the 'a' and a trailing
        // dot stays.
        QTest::newRow("stops at other characters") << QByteArray("RV,1.2a") << "1.2";
        QTest::newRow("trailing dot kept") << QByteArray("RV,0.") << "0.";
        QTest::newRow("prefix without digits") << QByteArray("RV,\r\n") << QString();
        // A prefix without digits is skipped, and the search goes on to the later report.
        QTest::newRow("prefix without digits, then a report") << QByteArray("RV,x RV,0.3") << "0.3";
        QTest::newRow("lower case is not a report") << QByteArray("rv,0.319") << QString();
        QTest::newRow("no separator") << QByteArray("RV 0.319") << QString();
        QTest::newRow("echo of the command") << QByteArray("GV\r\n") << QString();
        // Bytes that are not valid UTF-8 before the report do not hide it.
        QTest::newRow("noise before the report") << QByteArray("\xfe\xff\x80RV,0.319") << "0.319";
        QTest::newRow("nothing") << QByteArray() << QString();
    }
    void version_report() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, version);
        // parse_version_report reads decoded text, while contains_version_report reads the raw
        // bytes; the row demands that both agree.
        const auto found = parse_version_report(decode_reply(reply));
        QCOMPARE(found.has_value(), !version.isNull());
        if (found) QCOMPARE(*found, version);
        QCOMPARE(contains_version_report(reply), !version.isNull());
    }

    // decode_reply trims whitespace, CR LF included, and turns invalid bytes into U+FFFD, so
    // "\r\n" alone becomes an empty string.
    void decoding_replaces_and_trims() {
        QCOMPARE(decode_reply(QByteArray("  OK DPL On\r\n")), QStringLiteral("OK DPL On"));
        QCOMPARE(decode_reply(QByteArray("\xffOK\r\n")), QString(QChar::ReplacementCharacter) + QStringLiteral("OK"));
        QCOMPARE(decode_reply(QByteArray("\r\n")), QString());
    }

    void reply_lines_split_on_any_break() {
        QCOMPARE(reply_lines(QStringLiteral("Orvi KT-7200\r\nRV,0.310\nREADY\rEND")),
                 (QStringList{"Orvi KT-7200", "RV,0.310", "READY", "END"}));
        QCOMPARE(reply_lines(QStringLiteral("RV,0.319")), QStringList{"RV,0.319"});
        // An empty text gives an empty list, not one empty line.
        QCOMPARE(reply_lines(decode_reply(QByteArray("\r\n"))), QStringList{});
    }

    void hardware_generation_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("current");
        QTest::newRow("expected firmware") << "0.319" << true;
        QTest::newRow("lowest current") << "0.300" << true;
        QTest::newRow("just below") << "0.299" << false;
        QTest::newRow("short piece is smaller") << "0.30" << false;  // [0, 30] < [0, 300]
        QTest::newRow("higher major") << "1.2" << true;              // [1, 2] > [0, 300]
        QTest::newRow("legacy box") << "0.250" << false;
        // Versions compare piece by piece as numbers against v0.300: "0.300.1" extends an equal
        // prefix and counts as current, while "0" is a proper prefix and is smaller.
        QTest::newRow("longer list with equal prefix") << "0.300.1" << true;
        QTest::newRow("proper prefix is smaller") << "0" << false;
        // "0.0300" parses as [0, 300], equal to the threshold.
        QTest::newRow("leading zeros are numbers") << "0.0300" << true;
        // A piece beyond 64-bit range still counts as larger.
        QTest::newRow("huge piece") << "0.99999999999999999999999" << true;
        // Empty pieces, an empty string, letters and a sign make no valid version, so none of them
        // counts as current.
        QTest::newRow("trailing dot") << "0." << false;
        QTest::newRow("empty piece") << "0..300" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("garbage") << "abc" << false;
        QTest::newRow("sign") << "+1.0" << false;
    }
    void hardware_generation() {
        QFETCH(QString, version);
        QFETCH(bool, current);
        QCOMPARE(is_new_hardware(version), current);
    }

    void version_order_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "0.319" << "0.319" << 0;
        QTest::newRow("equal with leading zero") << "0.0319" << "0.319" << 0;
        QTest::newRow("numeric, not text") << "0.9" << "0.10" << -1;
        QTest::newRow("first piece decides") << "2.0" << "1.999" << 1;
        QTest::newRow("prefix is smaller") << "0.3" << "0.3.0" << -1;
    }
    void version_order() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Every row must hold valid versions, since both parse results are dereferenced; swapping
        // the arguments must negate the order.
        QCOMPARE(compare_versions(*parse_version(a), *parse_version(b)), order);
        QCOMPARE(compare_versions(*parse_version(b), *parse_version(a)), -order);
    }

    void hex_dump_is_lowercase_and_spaced() {
        QCOMPARE(hex_dump(QByteArray("OK\r\n\xff", 5)), QStringLiteral("4f 4b 0d 0a ff"));
        // With a limit of 64 bytes, 100 'A's give 64 pairs "41" with 63 spaces between them and
        // none trailing.
        QCOMPARE(hex_dump(QByteArray(100, 'A'), 64), QString(QStringLiteral("41 ")).repeated(63) + QStringLiteral("41"));
        QCOMPARE(hex_dump(QByteArray()), QString());
    }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
