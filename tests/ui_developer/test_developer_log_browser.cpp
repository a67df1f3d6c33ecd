// The developer window's "Open log…": the sessions of a file in a table, the selected one's lines in the
// coloured view with its evidence marked, and no session started while the file is open.
#include "developer_fixture.h"
#include "host/palette.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "support/test_platform.h"
#include "ui/developer_log_browser.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace orvi;
using namespace orvi::test;

// Each test writes its own two-session file into the temporary directory and opens it through the
// developer window, so the tests share no log content.
class TestDeveloperLogBrowser : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;

    // The recorded passing session, then the same session failing at step 4 with the programmer's error.
    QString write_log() {
        // The fixture is found through ORVI_SOURCE_DIR; if it cannot be read, write_log returns an
        // empty path, which the first test checks.
        QFile fixture(qEnvironmentVariable("ORVI_SOURCE_DIR") + QStringLiteral("/tests/log/fixtures/recorded_session.log"));
        if (!fixture.open(QIODevice::ReadOnly)) return {};
        const QByteArray pass = fixture.readAll();
        // The failing session is a copy of the passing one with only its start stamp, its step 4
        // outcome and its RESULT line replaced, so the two sessions differ in just those lines.
        QByteArray fail = pass;
        fail.replace("2026-12-16 08:43:46", "2026-12-16 09:10:00");
        // The one step 4 success line becomes two ERROR lines joined by "\r\n", so the failing
        // session gains a line and holds the programmer's error text.
        fail.replace("[08:43:51] [INFO] step=4 Programming complete.",
                     "[08:43:51] [ERROR] step=4   Error: Target device not found\r\n"
                     "[08:43:51] [ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.");
        fail.replace("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319  duration=8s",
                     "RESULT: FAIL  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-  duration=5s");
        QFile log(tmp_.filePath(QStringLiteral("orvi_updater.log")));
        if (!log.open(QIODevice::WriteOnly)) return {};
        // Passing first, failing second: the table keeps file order, so row 0 is PASS and row 1 is
        // FAIL.
        log.write(pass + fail);
        return log.fileName();
    }

private Q_SLOTS:
    // Runs before each test: a test platform rooted at the sim directory, default timings, and the
    // window's own log directory under the temporary directory, apart from the file that is
    // opened.
    void init() {
        const QString sim = tmp_.filePath(QStringLiteral("sim"));
        QDir().mkpath(sim);
        auto platform = TestPlatform::with_test_environment(sim);
        platform->home = QDir::homePath();
        set_platform(std::move(platform));
        set_timings(Timings{});
        set_log_dir(tmp_.filePath(QStringLiteral("logs")));
    }

    void shows_sessions_and_marks_the_evidence() {
        const QString path = write_log();
        QVERIFY(!path.isEmpty());
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QVERIFY(face->open_log_action());
        QCOMPARE(face->open_log_action()->text(), QStringLiteral("Open log…"));
        face->open_log_file(path);
        dev::LogBrowser* browser = face->log_browser();
        QVERIFY(browser && browser->isVisible());

        QTableWidget* table = browser->table();
        // One row per session; column 6 holds the result and column 7 the reason.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 6)->text(), QStringLiteral("PASS"));
        QCOMPARE(table->item(1, 6)->text(), QStringLiteral("FAIL"));
        QCOMPARE(table->item(1, 7)->text(), QStringLiteral("E_PROG_FAILED"));
        // The failed session is selected first, with what happened.
        QCOMPARE(table->currentRow(), 1);
        QVERIFY2(browser->explanation_label()->text().contains(QStringLiteral("Target device not found")),
                 qPrintable(browser->explanation_label()->text()));

        const QString text = browser->lines_view()->document()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("SESSION START  2026-12-16 09:10:00")));
        QVERIFY(!text.contains(QStringLiteral("08:43:46")));
        // A piece of evidence is shown as EVIDENCE_MARK followed by its number right-aligned in
        // six characters, here 163, then the line itself.
        const QString marked = dev::LogBrowser::EVIDENCE_MARK + QStringLiteral("   163  [08:43:51] [ERROR] step=4 reason=E_PROG_FAILED");
        QVERIFY2(text.contains(marked), qPrintable(text.right(3000)));
        QVERIFY(!text.contains(dev::LogBrowser::EVIDENCE_MARK + QStringLiteral("   144")));  // a line that is no evidence
        // The error line in the error colour.
        QTextDocument* doc = browser->lines_view()->document();
        const QTextCursor hit = doc->find(QStringLiteral("[08:43:51] [ERROR] step=4 reason=E_PROG_FAILED"));
        QVERIFY(!hit.isNull());
        QTextCursor at(doc);
        // The character format at a cursor position is that of the character before it, so +1
        // reads the first character of the match.
        at.setPosition(hit.selectionStart() + 1);
        QCOMPARE(at.charFormat().foreground().color(), QColor(palette::ERR));

        // Choosing the passing session shows its lines and no evidence.
        table->setCurrentCell(0, 0);
        // The text is read right after setCurrentCell with no wait, so the view must be refilled
        // synchronously when the selection changes.
        const QString first = browser->lines_view()->document()->toPlainText();
        QVERIFY(first.contains(QStringLiteral("08:43:46")));
        QVERIFY(!first.contains(dev::LogBrowser::EVIDENCE_MARK));
    }

    // An empty start_refusal means a start is allowed; an open file must disable both start
    // buttons and give a refusal that tells the user to close it.
    void no_session_starts_while_a_file_is_open() {
        const QString path = write_log();
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QVERIFY(face->start_refusal().isEmpty());
        face->open_log_file(path);
        QVERIFY(face->log_file_open());
        QVERIFY(!face->run_button()->isEnabled());
        QVERIFY(!face->program_dfu_button()->isEnabled());
        QVERIFY(face->start_refusal().contains(QStringLiteral("Close it")));
        QTest::mouseClick(face->run_button(), Qt::LeftButton);
        // session() may be null when no session was ever created, so either no session or one that
        // is not running passes.
        QVERIFY(!app->session() || !app->session()->running());

        face->log_browser()->close();
        // QTRY_VERIFY because the window may learn of the browser's closing only through the event
        // loop.
        QTRY_VERIFY(!face->log_file_open());
        QVERIFY(face->run_button()->isEnabled());
        QVERIFY(face->program_dfu_button()->isEnabled());
        QVERIFY(face->start_refusal().isEmpty());
    }

    // A file with a few bytes and no session line gives an empty table and a fixed explanation
    // rather than an error.
    void a_file_that_holds_no_session() {
        QFile empty(tmp_.filePath(QStringLiteral("notes.txt")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.write("\xff\xfe not a log\r\n");
        empty.close();
        auto app = open_developer_window();
        face_of(*app)->open_log_file(empty.fileName());
        dev::LogBrowser* browser = face_of(*app)->log_browser();
        QCOMPARE(browser->table()->rowCount(), 0);
        QCOMPARE(browser->explanation_label()->text(), QStringLiteral("No session found in this file."));
    }
};

QTEST_MAIN(TestDeveloperLogBrowser)
#include "test_developer_log_browser.moc"
