// The log reader on a recorded session and on damaged copies of it: every session found, its row read,
// and whatever was damaged named in the notes, never a crash.
#include "log/log_reader.h"
#include "log/log_signatures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;

namespace {

// Reads the fixture under the folder named by ORVI_SOURCE_DIR; any failure gives an empty array,
// which recorded_session_is_read catches with its isEmpty check.
QByteArray recorded() {
    QFile file(qEnvironmentVariable("ORVI_SOURCE_DIR") + QStringLiteral("/tests/log/fixtures/recorded_session.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The recorded session with another start time, result line and end.
QByteArray session(const QByteArray& when, const QByteArray& result_line, bool with_end = true) {
    // Builds a session from a copy of the fixture: the start time is swapped, everything from the
    // RESULT line on is dropped, and the given result and end lines are added. The end line takes
    // the first word of the result line, so PASS_LINE gives "result=PASS".
    QByteArray s = recorded();
    s.replace("2026-12-16 08:43:46", when);
    const qsizetype result = s.indexOf("[08:43:55] [INFO] RESULT:");
    s.truncate(result);
    if (!result_line.isEmpty()) s += "[08:43:55] [INFO] RESULT: " + result_line + "\r\n";
    if (with_end) s += "========== SESSION END  result=" + result_line.left(result_line.indexOf(' ')) + " ==========\r\n";
    return s;
}

// Its fields match the fixture's own result, so the copies built with it read back like the
// recorded session: step 7, firmware 0.310 to 0.319, 8s.
const QByteArray PASS_LINE = "PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319  duration=8s";

}  // namespace

class TestLogReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recorded_session_is_read();
    void damaged_logs_data();
    void damaged_logs();
    void rotated_copies_are_ordered_by_time();
    void files_that_cannot_be_read_are_named();
    void a_support_file_holds_logs_after_other_sections();
    void unknown_failure_shows_its_last_errors();
    void port_holder_is_named_from_the_process_list();
    void signature_ids_are_unique();
};

void TestLogReader::recorded_session_is_read() {
    const QByteArray text = recorded();
    QVERIFY(!text.isEmpty());
    // The name passed in is the source used to label the notes; a clean fixture must give no notes
    // at all.
    const LogReading r = read_log_text(text, QStringLiteral("orvi_updater.log"));
    QCOMPARE(r.sessions.size(), 1);
    QVERIFY2(r.notes.isEmpty(), qPrintable(r.notes.join('\n')));
    const ReadSession& s = r.sessions.first();
    QCOMPARE(s.start, QStringLiteral("2026-12-16 08:43:46"));
    QCOMPARE(s.face, QStringLiteral("cli"));
    QCOMPARE(s.port, QStringLiteral("COM7"));
    QCOMPARE(s.fw_before, QStringLiteral("0.310"));
    QCOMPARE(s.fw_after, QStringLiteral("0.319"));
    QCOMPARE(s.result, QStringLiteral("PASS"));
    QCOMPARE(s.reason, QStringLiteral("-"));
    QCOMPARE(s.step, QStringLiteral("7"));
    QCOMPARE(s.duration, QStringLiteral("8s"));
    QCOMPARE(s.first_line, 1);
    // first_line and last_line count lines of the text from 1, so the fixture's one session takes
    // 94 lines.
    QCOMPARE(s.last_line, 94);
    QVERIFY(!s.cut_off);
    QVERIFY(!session_failed(s));
    const QString table = explain_table(r);
    QVERIFY2(table.contains(QStringLiteral("2026-12-16 08:43:46  cli   COM7  0.310      0.319     PASS")), qPrintable(table));
    // A passing session gets a table row but no "What happened" section.
    QVERIFY(!table.contains(QStringLiteral("What happened")));
}

void TestLogReader::damaged_logs_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("first_result");  // of the first session read
    QTest::addColumn<QString>("note");          // a note that names the damage ("" none)

    const QByteArray whole = recorded();
    // The cut falls three bytes into the "STEP 4" text, so the session has no result line and is
    // read as CUT OFF.
    QTest::newRow("cut mid-line") << whole.left(whole.indexOf("STEP 4") + 3) << 1 << "CUT OFF" << "cut off mid-line";
    QByteArray mixed = whole;
    // One CRLF becomes a bare LF and another a bare CR; the session still reads as PASS, and the
    // mix is reported.
    mixed.replace("\r\n[08:43:49]", "\n[08:43:49]").replace("\r\n[08:43:51]", "\r[08:43:51]");
    QTest::newRow("mixed line endings") << mixed << 1 << "PASS" << "mixed line endings";
    QByteArray garbage = whole;
    // The explicit length of 20 keeps the NUL bytes: built from a plain C string, the array would
    // stop at the first one.
    garbage.insert(garbage.indexOf("[08:43:50]"), QByteArray("\x00\xff\xfe\x01\x02\x80\r\n\x00\x00garbage\r\n", 20));
    QTest::newRow("binary garbage in a session") << garbage << 1 << "PASS" << "NUL bytes";
    QTest::newRow("invalid UTF-8") << QByteArray(whole).replace("Firmware integrity", "Firm\xc3\x28ware") << 1 << "PASS"
                                   << "not UTF-8";
    // An unfinished session that does have a result, followed by the whole fixture: two sessions,
    // and the first keeps its PASS.
    QTest::newRow("session without its end") << session("2026-12-16 09:00:00", PASS_LINE, false) + whole << 2 << "PASS"
                                             << "has no end line";
    // This one lacks both result and end, so the first session read is CUT OFF.
    QTest::newRow("session without result or end, then another")
        << session("2026-12-16 07:00:00", {}, false) + whole << 2 << "CUT OFF" << "has no result line";
    // 3 << 20 is 3 MiB of 'x' on one line; the session still reads as PASS, and a note must say
    // that lines were cut.
    QTest::newRow("huge line") << QByteArray(whole).insert(whole.indexOf("[08:43:50]"), QByteArray(3 << 20, 'x') + "\r\n")
                               << 1 << "PASS" << "were cut";
    QTest::newRow("only garbage") << QByteArray(4096, '\xff') << 0 << "" << "no session found";
    QTest::newRow("empty") << QByteArray() << 0 << "" << "no session found";
    // A start line with no newline and nothing after it still counts as one session, cut off.
    QTest::newRow("start line alone") << QByteArray("========== SESSION START") << 1 << "CUT OFF" << "cut off";
    // An end line before any start produces no session and no note: only the fixture's session is
    // counted.
    QTest::newRow("end line without a start") << QByteArray("========== SESSION END  result=PASS ==========\r\n") + whole
                                              << 1 << "PASS" << "";
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + whole << 1 << "PASS" << "";
}

void TestLogReader::damaged_logs() {
    QFETCH(QByteArray, text);
    QFETCH(int, sessions);
    QFETCH(QString, first_result);
    QFETCH(QString, note);
    const LogReading r = read_log_text(text, QStringLiteral("damaged.log"));
    QCOMPARE(r.sessions.size(), sessions);
    if (sessions > 0) QCOMPARE(r.sessions.first().result, first_result);
    // An empty note column means the reading must have no notes at all. Otherwise one note must
    // contain the text, and the first note must begin with the source name.
    if (note.isEmpty()) {
        QVERIFY2(r.notes.isEmpty(), qPrintable(r.notes.join('\n')));
    } else {
        QVERIFY2(r.notes.join('\n').contains(note), qPrintable(r.notes.join('\n')));
        QVERIFY(r.notes.first().startsWith(QStringLiteral("damaged.log")));
    }
    // The table and JSON of whatever was read are made without trouble.
    QVERIFY(!explain_table(r).isEmpty());
    // explain_json gives one entry per session read.
    QCOMPARE(explain_json(r).size(), sessions);
    for (const ReadSession& s : r.sessions) {
        // Every CUT OFF result must carry both the cut_off flag and the matching signature.
        if (s.result == QLatin1String("CUT OFF")) {
            QVERIFY(s.cut_off);
            QCOMPARE(s.signature, QStringLiteral("cut_off"));
        }
    }
}

// The older rotated copy holds two sessions and the newest file holds one. The reader orders all
// three by start time across files, whatever the order of the paths.
void TestLogReader::rotated_copies_are_ordered_by_time() {
    QTemporaryDir dir;
    const QString newest = dir.filePath(QStringLiteral("orvi_updater.log"));
    const QString older = dir.filePath(QStringLiteral("orvi_updater.log.1"));
    QFile a(newest), b(older);
    QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
    a.write(session("2026-12-16 10:00:00", "FAIL  step=3  reason=E_DFU_NOT_FOUND  fw_pre=0.310  fw_post=-  duration=30s"));
    b.write(session("2026-12-15 10:00:00", PASS_LINE) + session("2026-12-16 09:00:00", PASS_LINE));
    a.close();
    b.close();
    const LogReading r = read_log_files({newest, older});
    QCOMPARE(r.sessions.size(), 3);
    QCOMPARE(r.sessions[0].start, QStringLiteral("2026-12-15 10:00:00"));
    QCOMPARE(r.sessions[0].source, older);
    QCOMPARE(r.sessions[2].start, QStringLiteral("2026-12-16 10:00:00"));
    QCOMPARE(r.sessions[2].source, newest);
    QCOMPARE(r.sessions[2].first_line, 1);
    // Line numbers count inside each file. The second session of the older copy starts at 95
    // because the first built session takes the fixture's 94 lines.
    QCOMPARE(r.sessions[1].first_line, 95);
}

void TestLogReader::files_that_cannot_be_read_are_named() {
    QTemporaryDir dir;
    QStringList unreadable;
    // A missing file and a folder are reported through the out-parameter in the order given, and
    // the same texts also appear as the notes.
    const LogReading r = read_log_files({dir.filePath(QStringLiteral("missing.log")), dir.path()}, &unreadable);
    QCOMPARE(unreadable.size(), 2);
    QVERIFY(unreadable[0].endsWith(QStringLiteral("missing.log: cannot be read: no such file")));
    QVERIFY(unreadable[1].endsWith(QStringLiteral(": cannot be read: is a folder")));
    QCOMPARE(r.notes, unreadable);
}

// Logs come after other sections, each under a "== name ==" heading. The older failing session is
// read first because sessions are ordered by time, not by position.
void TestLogReader::a_support_file_holds_logs_after_other_sections() {
    QByteArray support = "Orvi support file\r\nProgram: orvi-updater dev\r\n\r\n== Findings ==\r\n"
                         "1  2026-12-16 08:43:46  cli  COM7  PASS\r\n\r\n== PC report ==\r\nLog folder: C:\\x\r\n\r\n"
                         "== orvi_updater.log ==\r\n";
    support += recorded();
    support += "\r\n== orvi_updater.log.1 ==\r\n";
    support += session("2026-12-15 08:00:00", "FAIL  step=1  reason=E_HW_LEGACY  fw_pre=0.250  fw_post=-  duration=4s");
    const LogReading r = read_log_text(support, QStringLiteral("orvi_support_PC_20261216-090000.txt"));
    QCOMPARE(r.sessions.size(), 2);
    QCOMPARE(r.sessions[0].result, QStringLiteral("FAIL"));
    QCOMPARE(r.sessions[0].reason, QStringLiteral("E_HW_LEGACY"));
    QCOMPARE(r.sessions[1].result, QStringLiteral("PASS"));
    QCOMPARE(r.sessions[1].first_line, 11);
}

void TestLogReader::unknown_failure_shows_its_last_errors() {
    // A reason code no signature knows must give no_known_cause. Its explanation quotes the
    // session's own error text, and its evidence is only that error line.
    QByteArray s = session("2026-12-16 10:00:00", "FAIL  step=2  reason=E_SOMETHING_NEW  fw_pre=0.310  fw_post=-  duration=3s");
    s.replace("[08:43:50] [INFO] step=2 ✔  DPL acknowledged.", "[08:43:50] [ERROR] step=2 reason=E_SOMETHING_NEW The box said no.");
    const LogReading r = read_log_text(s, QStringLiteral("x.log"));
    QCOMPARE(r.sessions.size(), 1);
    QCOMPARE(r.sessions[0].signature, QStringLiteral("no_known_cause"));
    QVERIFY(r.sessions[0].explanation.contains(QStringLiteral("No known cause")));
    QVERIFY(r.sessions[0].explanation.contains(QStringLiteral("The box said no.")));
    QCOMPARE(r.sessions[0].evidence, QList<int>{46});
    QVERIFY(explain_table(r).contains(QStringLiteral("no known cause")));
}

void TestLogReader::port_holder_is_named_from_the_process_list() {
    // A port-open error, together with a process list line naming the program holding the port,
    // must give port_held. The explanation names both the program and the error, and the evidence
    // holds both lines.
    QByteArray s = session("2026-12-16 10:00:00", "FAIL  step=2  reason=E_PORT_OPEN  fw_pre=0.310  fw_post=-  duration=3s");
    s.replace("[08:43:50] [INFO] step=2 ✔  DPL acknowledged.",
              "[08:43:50] [ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: Access denied");
    s.replace("  (no STM/DFU/Tollum/ST-LINK/Cube processes running)", "  TollumTerminal.exe              PID 4711");
    const LogReading r = read_log_text(s, QStringLiteral("x.log"));
    QCOMPARE(r.sessions.size(), 1);
    const ReadSession& one = r.sessions[0];
    QCOMPARE(one.signature, QStringLiteral("port_held"));
    QVERIFY2(one.explanation.contains(QStringLiteral("TollumTerminal.exe")), qPrintable(one.explanation));
    QVERIFY2(one.explanation.contains(QStringLiteral("Access denied")), qPrintable(one.explanation));
    QVERIFY(one.evidence.contains(46));
    QVERIFY(one.evidence.contains(22));  // the process line
}

// Each id may appear once, and each signature needs both an explanation and a next action.
void TestLogReader::signature_ids_are_unique() {
    QStringList ids;
    for (const SignatureInfo& s : known_signatures()) {
        QVERIFY2(!ids.contains(s.id), qPrintable(s.id));
        QVERIFY(!s.explanation.isEmpty() && !s.next_action.isEmpty());
        ids << s.id;
    }
}

QTEST_GUILESS_MAIN(TestLogReader)
#include "test_log_reader.moc"
