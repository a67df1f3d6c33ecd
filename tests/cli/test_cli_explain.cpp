// --explain as the console prints it: the table and the explanations, one JSON object per session, and a
// file that cannot be read named with why, the others still read.
#include "cli/cli_explain.h"
#include "cli/cli_options.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi::cli;

namespace {
// Reads the recorded fixture under ORVI_SOURCE_DIR and returns an empty array if it cannot be
// opened, so a missing fixture makes the checks below fail instead of crashing.
QByteArray recorded() {
    QFile file(qEnvironmentVariable("ORVI_SOURCE_DIR") + QStringLiteral("/tests/log/fixtures/recorded_session.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// The recorded session failing in step 4 with the programmer's error line.
QByteArray failed_in_step_4() {
    QByteArray s = recorded();
    // A later start stamp makes this copy the second row of the table, after the unchanged
    // recording at 08:43:46.
    s.replace("2026-12-16 08:43:46", "2026-12-16 09:10:00");
    // Each replacement swaps two lines for two lines, so the line count stays that of the
    // recording; if a pattern does not match exactly, including the CRLF endings, nothing is
    // replaced and the session silently stays a PASS.
    s.replace("[08:43:51] [INFO] step=4   Download verified successfully\r\n[08:43:51] [INFO] step=4 Programming complete.",
              "[08:43:51] [ERROR] step=4   Error: Mass erase operation failed.Please verify flash protection\r\n"
              "[08:43:51] [ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.");
    // The RESULT line must agree with the errors above: failed in step 4, no version after, 5
    // seconds.
    s.replace("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319  duration=8s",
              "RESULT: FAIL  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-  duration=5s");
    s.replace("SESSION END  result=PASS", "SESSION END  result=FAIL");
    return s;
}
}  // namespace

// Every written file lives in dir_, which is removed together with the test object.
class TestCliExplain : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Returns the full path of the written file, or an empty string if it could not be created.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(bytes);
        return file.fileName();
    }
private Q_SLOTS:
    void table_and_explanation() {
        const QString log = write(QStringLiteral("orvi_updater.log"), failed_in_step_4());
        const QString older = write(QStringLiteral("orvi_updater.log.1"), recorded());
        // The newer log is passed first, yet the table below numbers sessions by start time, so
        // the older file's 08:43:46 session is row 1; false asks for the table and text, not JSON.
        const ExplainOutput out = explain_files({log, older}, false);
        // A failed session inside a readable log still leaves the exit code at EXIT_PASS.
        QCOMPARE(out.exit_code, int(EXIT_PASS));
        QVERIFY(out.err.isEmpty());
        const QStringList lines = out.out.split('\n');
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("#  START                FACE  PORT  FW BEFORE  FW AFTER  RESULT  REASON")),
                 qPrintable(out.out));
        QVERIFY2(lines.value(1).startsWith(QStringLiteral("1  2026-12-16 08:43:46  cli   COM7  0.310      0.319     PASS")), qPrintable(out.out));
        QVERIFY2(lines.value(2).startsWith(QStringLiteral("2  2026-12-16 09:10:00  cli   COM7  0.310      -         FAIL    E_PROG_FAILED  4     5s")),
                 qPrintable(out.out));
        QVERIFY2(out.out.contains(QStringLiteral("Session 2 (%1, lines 1-94): FAIL — Programmer reported an error").arg(log)),
                 qPrintable(out.out));
        QVERIFY(out.out.contains(QStringLiteral("Error: Mass erase operation failed.")));
        QVERIFY2(out.out.contains(QStringLiteral("  Evidence: lines 67, 68, 93")), qPrintable(out.out));
        // Only the failing session gets an explanation; the passing one has a table row only.
        QCOMPARE(out.out.count(QStringLiteral("What happened:")), 1);
    }
    void json_one_object_per_session() {
        const QString log = write(QStringLiteral("two.log"), recorded() + failed_in_step_4());
        const ExplainOutput out = explain_files({log}, true);
        const QStringList lines = out.out.trimmed().split('\n');
        // JSON output has no header: exactly one line per session.
        QCOMPARE(lines.size(), 2);
        const QJsonObject pass = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        const QJsonObject fail = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(pass.value("event").toString(), QStringLiteral("explained"));
        QCOMPARE(pass.value("result").toString(), QStringLiteral("PASS"));
        // A passing session carries no signature key at all, not even an empty one.
        QVERIFY(!pass.contains("signature"));
        QCOMPARE(fail.value("signature").toString(), QStringLiteral("programmer_error"));
        QCOMPARE(fail.value("reason").toString(), QStringLiteral("E_PROG_FAILED"));
        QCOMPARE(fail.value("first_line").toInt(), 95);
        QCOMPARE(fail.value("evidence").toArray().size(), 3);
    }
    void unreadable_file_is_named_and_the_rest_read() {
        const QString log = write(QStringLiteral("ok.log"), recorded());
        const QString missing = dir_.filePath(QStringLiteral("gone.log"));
        const ExplainOutput out = explain_files({missing, log}, false);
        // One unreadable file is enough for EXIT_USAGE, yet the readable file is still explained,
        // as the last check shows.
        QCOMPARE(out.exit_code, int(EXIT_USAGE));
        QCOMPARE(out.err, missing + QStringLiteral(": cannot be read: no such file\n"));
        QVERIFY(out.out.contains(QStringLiteral("1  2026-12-16 08:43:46")));
    }
};

QTEST_GUILESS_MAIN(TestCliExplain)
#include "test_cli_explain.moc"
