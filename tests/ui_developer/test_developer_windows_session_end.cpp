// The end of the Windows session and a terminal's Ctrl-C in the developer window, through its own face:
// the same close path and abort button as the customer window, reached from the developer's controls. The
// block reason goes through the seam the Windows calls sit behind; here a recording stands in for them.
#include "developer_fixture.h"

#include "session/dfu_record.h"
#include "session/signal_bridge.h"
#include "session/windows_session_end.h"
#include "support/sim_host.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace orvi;
using namespace orvi::test;

namespace {

class RecordingBlock final : public ShutdownBlock {
public:
    explicit RecordingBlock(std::shared_ptr<QStringList> trail) : trail_(std::move(trail)) {}
    void set_reason(const QString& reason) override { *trail_ << QStringLiteral("set: ") + reason; }
    void clear_reason() override { *trail_ << QStringLiteral("cleared"); }

private:
    std::shared_ptr<QStringList> trail_;
};

const QString BLOCKED = QStringLiteral("set: Updating the Orvi box — do not turn off the computer");

// The developer window on a host with one box, its port chosen in the list.
std::unique_ptr<App> window_on_the_box(SimHost& host) {
    host.add_box();
    // Programming takes a few seconds: long enough to end the Windows session or press Ctrl-C in step 4.
    host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.5"));
    std::unique_ptr<App> app = open_developer_window();
    return app;
}

}  // namespace

class TestDeveloperWindowsSessionEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_end_of_the_windows_session_closes_like_the_window_data() {
        QTest::addColumn<bool>("while_programming");
        QTest::addColumn<QString>("result_line");
        QTest::addColumn<bool>("record_left");
        QTest::addColumn<QStringList>("block_trail");
        QTest::newRow("while programming: box left in DFU mode")
            << true << "RESULT: ABORTED  step=4  reason=window_closed  fw_pre=0.310" << true
            << QStringList{BLOCKED, QStringLiteral("cleared")};
        QTest::newRow("before any session") << false << QString() << false << QStringList{};
    }
    void the_end_of_the_windows_session_closes_like_the_window() {
        QFETCH(bool, while_programming);
        QFETCH(QString, result_line);
        QFETCH(bool, record_left);
        QFETCH(QStringList, block_trail);

        SimHost host(TimingPreset::session);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        std::unique_ptr<App> app = window_on_the_box(host);
        DeveloperFace* face = face_of(*app);
        auto trail = std::make_shared<QStringList>();
        WindowsSessionEnd& session_end = app->windows_session_end();
        session_end.set_block(std::make_unique<RecordingBlock>(trail));
        const auto session = app->session();
        QTRY_VERIFY_WITH_TIMEOUT(face->vcp_cb()->currentText().startsWith(QStringLiteral("COM7")), 30000);

        if (while_programming) {
            QTest::mouseClick(face->run_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4 && session_end.blocking(), 60000);
            QCOMPARE(*trail, QStringList{BLOCKED});
            // Windows asks first: the shutdown screen is to name the updater, unless the end is forced.
            QVERIFY(!session_end.may_end_windows_session(false));
            QVERIFY(session_end.may_end_windows_session(true));
        } else {
            QVERIFY(session_end.may_end_windows_session(false));
        }

        app->end_of_windows_session();
        // WM_ENDSESSION reaches every top-level window of the program: the close path runs once.
        app->end_of_windows_session();
        QVERIFY(!session_end.blocking());
        QCOMPARE(*trail, block_trail);

        const QString log = test::log_text();
        QCOMPARE(log.count(QStringLiteral("Window closed by user.")), 1);
        QCOMPARE(log.count(QStringLiteral("] [INFO] RESULT: ")), result_line.isEmpty() ? 0 : 1);
        if (!result_line.isEmpty()) {
            QVERIFY2(log.contains(result_line), qPrintable(log.right(2000)));
            QVERIFY(log.trimmed().endsWith(QStringLiteral("========== SESSION END  result=ABORTED ==========")));
        }
        const DfuRecordRead left = read_dfu_record();
        QCOMPARE(bool(left.record), record_left);
        if (record_left) {
            QCOMPARE(left.record->reason, QStringLiteral("window_closed"));
            QCOMPARE(left.record->port, QStringLiteral("COM7"));
        }
        app.reset();
        QVERIFY(session->wait_for_worker(180000));
        // The worker's own end, after the close, adds no second result.
        QCOMPARE(test::log_text().count(QStringLiteral("] [INFO] RESULT: ")), result_line.isEmpty() ? 0 : 1);
    }

    // Started from a terminal, the developer window takes Ctrl-C as its abort button: while programming,
    // the graceful abort with its countdown on the button; the session ends ABORTED after the step and the
    // status says so. With no session running, Ctrl-C closes the window.
    void ctrl_c_in_the_terminal_is_the_abort_button() {
        SimHost host(TimingPreset::session);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        std::unique_ptr<App> app = window_on_the_box(host);
        DeveloperFace* face = face_of(*app);
        SignalBridge bridge;
        QVERIFY(bridge.install(true));
        app->follow_terminal(bridge);
        const auto session = app->session();
        QTRY_VERIFY_WITH_TIMEOUT(face->vcp_cb()->currentText().startsWith(QStringLiteral("COM7")), 30000);
        QSignalSpy shown(app.get(), &App::outcome_shown);
        QTest::mouseClick(face->run_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4, 60000);
        ::raise(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(face->abort_button()->text().startsWith(QStringLiteral("FINISHING — DO NOT POWER OFF")),
                                 10000);
        QVERIFY(!face->abort_button()->isEnabled());
        QVERIFY(log_text(*app).contains(
            QStringLiteral("Abort requested — finishing up current process to avoid stranding the device.")));
        QVERIFY(shown.wait(180000));
        QVERIFY2(test::log_text().contains(QStringLiteral("RESULT: ABORTED  step=4  reason=")),
                 qPrintable(test::log_text().right(1500)));
        QCOMPARE(face->status_label()->text(), QStringLiteral("✘  Aborted"));
        QCOMPARE(face->abort_button()->text(), QStringLiteral("■  ABORT"));
        QVERIFY(face->run_button()->isEnabled());
        QVERIFY(app->isVisible());

        ::raise(SIGINT);  // nothing running now: the window closes
        QTRY_VERIFY_WITH_TIMEOUT(!app->isVisible(), 10000);
        QCOMPARE(test::log_text().count(QStringLiteral("Window closed by user.")), 1);
        QVERIFY(session->wait_for_worker(30000));
    }
};

QTEST_MAIN(TestDeveloperWindowsSessionEnd)
#include "test_developer_windows_session_end.moc"
