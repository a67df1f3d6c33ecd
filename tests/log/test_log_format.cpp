// The session log's line formats: what support greps for in the file.
#include "log/log_format.h"

#include <QTest>

using namespace orvi;

// Each case gives a format function fixed inputs and compares the exact text, so nothing here
// depends on the clock or on a file: the time stamp is passed in as a plain string.
class TestLogFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void message_lines_data() {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("step");  // 0 = no step running
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The rows show the order of the optional parts: time and level in brackets, then "step=N"
        // when a step runs, then "reason=CODE" when the code is not empty, then the message; an
        // absent part leaves no extra space.
        QTest::newRow("info, no step, no code") << "INFO" << 0 << "" << "Running"
                                                << "[12:34:56] [INFO] Running";
        QTest::newRow("warn during step 3") << "WARN" << 3 << "" << "Driver install failed."
                                            << "[12:34:56] [WARN] step=3 Driver install failed.";
        QTest::newRow("error with code during step 4")
            << "ERROR" << 4 << "E_PROG_FAILED" << "Programming FAILED."
            << "[12:34:56] [ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.";
        QTest::newRow("error with code, no step")
            << "ERROR" << 0 << "E_INTEGRITY_BAD" << "Firmware integrity check FAILED."
            << "[12:34:56] [ERROR] reason=E_INTEGRITY_BAD Firmware integrity check FAILED.";
    }
    void message_lines() {
        QFETCH(QString, level);
        QFETCH(int, step);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // A step of 0 in the data becomes an empty optional, so the rows with no step test the
        // nullopt path and not a literal "step=0".
        const auto step_opt = step > 0 ? std::optional<int>(step) : std::nullopt;
        QCOMPARE(format_message_line(QStringLiteral("12:34:56"), level, step_opt, code, message), expected);
    }

    void tag_levels_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("level");  // empty: never written to the file
        QTest::newRow("info") << int(LogTag::info) << "INFO";
        QTest::newRow("ok") << int(LogTag::ok) << "INFO";
        QTest::newRow("accent") << int(LogTag::accent) << "INFO";
        QTest::newRow("section") << int(LogTag::section) << "INFO";
        QTest::newRow("warn") << int(LogTag::warn) << "WARN";
        QTest::newRow("error") << int(LogTag::error) << "ERROR";
        QTest::newRow("dim") << int(LogTag::dim) << "";
    }
    void tag_levels() {
        QFETCH(int, tag);
        QFETCH(QString, level);
        // value_or(QString()) turns a missing level into an empty string, so the empty expected
        // value of the dim row stands for "no level".
        QCOMPARE(level_for_tag(LogTag(tag)).value_or(QString()), level);
    }

    void separator_is_blank_line_rule_title_rule() {
        // The rule is 56 copies of one character; the separator is expected as a leading newline,
        // the rule, the title indented by two spaces, and the rule again, with no newline at the
        // end.
        const QString rule(56, QChar(0x2500));
        QCOMPARE(separator_entry(QStringLiteral("STEP 1 — CURRENT FIRMWARE CHECK")),
                 QStringLiteral("\n%1\n  STEP 1 — CURRENT FIRMWARE CHECK\n%1").arg(rule));
    }

    void file_bytes_are_utf8_without_bom_and_crlf_everywhere() {
        // The four entries cover a leading bare LF, a separator with LFs inside it, a block with
        // an LF inside it, and an entry that already ends its first line with CRLF.
        const QByteArray bytes = encode_log_entries(
            {QStringLiteral("\n========== SESSION START"), separator_entry(QStringLiteral("DONE")),
             QStringLiteral("  block line 1\n  block line 2"), QStringLiteral("✔  Updated\r\nalready crlf")});
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // The LF at the start of the first entry becomes CRLF; a UTF-8 byte-order mark would have
        // come before it.
        QVERIFY(bytes.startsWith("\r\n=========="));
        QVERIFY(bytes.endsWith("already crlf\r\n"));
        QVERIFY(bytes.contains("block line 1\r\n  block line 2\r\n"));
        QVERIFY(bytes.contains(QStringLiteral("✔  Updated").toUtf8()));
        // No bare LF and no doubled CR.
        QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
        QVERIFY(!bytes.contains("\r\r"));
    }
};

QTEST_GUILESS_MAIN(TestLogFormat)
#include "test_log_format.moc"
