// The end of the Windows session (logoff, shutdown, restart) in the customer window, through the entry the
// native event filter calls on WM_ENDSESSION: the close path of a closed window runs once, a box left in
// DFU mode gets its record, and the shutdown block reason is held exactly while steps 2 to 5 run. The
// block reason goes through the seam the Windows calls sit behind; here a recording stands in for them.
#include "customer_fixture.h"
#include "support/log_reading.h"

#include "session/dfu_record.h"
#include "session/signal_bridge.h"
#include "session/windows_session_end.h"

#include <QFile>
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

}  // namespace

class TestCustomerWindowsSessionEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_end_of_the_windows_session_closes_like_the_window_data() {
        QTest::addColumn<int>("end_in_step");  // 0: no session running; 8: after a passing session
        QTest::addColumn<QString>("result_line");
        QTest::addColumn<bool>("record_left");
        QTest::addColumn<QStringList>("block_trail");
        QTest::newRow("while programming: box left in DFU mode")
            << 4 << "RESULT: ABORTED  step=4  reason=window_closed  fw_pre=0.310" << true
            << QStringList{BLOCKED, QStringLiteral("cleared")};
        QTest::newRow("before any session") << 0 << QString() << false << QStringList{};
        QTest::newRow("after a passing session (held from step 2, released at step 6)")
            << 8 << "RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319" << false
            << QStringList{BLOCKED, QStringLiteral("cleared")};
    }
    void the_end_of_the_windows_session_closes_like_the_window() {
        QFETCH(int, end_in_step);
        QFETCH(QString, result_line);
        QFETCH(bool, record_left);
        QFETCH(QStringList, block_trail);

        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.5"));
        auto w = std::make_unique<CustomerWindow>();
        auto trail = std::make_shared<QStringList>();
        WindowsSessionEnd& session_end = w->app->windows_session_end();
        session_end.set_block(std::make_unique<RecordingBlock>(trail));
        const auto session = w->app->session();
        QTRY_VERIFY_WITH_TIMEOUT(w->run_btn()->isEnabled(), 30000);

        if (end_in_step == 4) {
            QTest::mouseClick(w->run_btn(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4 && session_end.blocking(), 60000);
            QCOMPARE(*trail, QStringList{BLOCKED});
            // Windows asks first: the shutdown screen is to name the updater, unless the end is forced.
            QVERIFY(!session_end.may_end_windows_session(false));
            QVERIFY(session_end.may_end_windows_session(true));
        } else if (end_in_step == 8) {
            host.world->setToolMode(QStringLiteral("programmer"), QString());
            QSignalSpy shown(w->app.get(), &App::outcome_shown);
            QTest::mouseClick(w->run_btn(), Qt::LeftButton);
            QVERIFY(shown.wait(180000));
            QVERIFY(!session_end.blocking());
        }
        if (end_in_step != 4) QVERIFY(session_end.may_end_windows_session(false));

        w->app->end_of_windows_session();
        // WM_ENDSESSION reaches every top-level window of the program: the close path runs once.
        w->app->end_of_windows_session();
        QVERIFY(!session_end.blocking());
        QCOMPARE(*trail, block_trail);

        const QString log = test::log_text();
        QCOMPARE(log.count(QStringLiteral("Window closed by user.")), 1);
        QCOMPARE(log.count(QStringLiteral("] [INFO] RESULT: ")), result_line.isEmpty() ? 0 : 1);
        if (!result_line.isEmpty()) {
            QVERIFY2(log.contains(result_line), qPrintable(log.right(2000)));
            QVERIFY(log.trimmed().endsWith(end_in_step == 4 ? QStringLiteral("========== SESSION END  result=ABORTED ==========")
                                                            : QStringLiteral("Window closed by user.")));
        }
        const DfuRecordRead left = read_dfu_record();
        QCOMPARE(bool(left.record), record_left);
        if (record_left) {
            QCOMPARE(left.record->reason, QStringLiteral("window_closed"));
            QCOMPARE(left.record->port, QStringLiteral("COM7"));
        }
        w.reset();
        QVERIFY(session->wait_for_worker(180000));
        QCOMPARE(test::log_text().count(QStringLiteral("] [INFO] RESULT: ")), result_line.isEmpty() ? 0 : 1);
    }

    // Started from a terminal, the window takes Ctrl-C as its abort button: while programming, the
    // graceful abort with its countdown; the session ends ABORTED after the step. With no session
    // running, Ctrl-C closes the window.
    void ctrl_c_in_the_terminal_is_the_abort_button() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.5"));
        auto w = std::make_unique<CustomerWindow>();
        SignalBridge bridge;
        QVERIFY(bridge.install(true));
        w->app->follow_terminal(bridge);
        const auto session = w->app->session();
        QTRY_VERIFY_WITH_TIMEOUT(w->run_btn()->isEnabled(), 30000);
        QSignalSpy shown(w->app.get(), &App::outcome_shown);
        QTest::mouseClick(w->run_btn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4, 60000);
        ::raise(SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(w->abort_btn()->text().startsWith(QStringLiteral("FINISHING — DO NOT POWER OFF")), 10000);
        QVERIFY(!w->abort_btn()->isEnabled());
        QVERIFY(shown.wait(180000));
        QVERIFY2(test::log_text().contains(QStringLiteral("RESULT: ABORTED  step=4  reason=")),
                 qPrintable(test::log_text().right(1500)));
        QVERIFY(w->app->isVisible());

        ::raise(SIGINT);  // nothing running now: the window closes
        QTRY_VERIFY_WITH_TIMEOUT(!w->app->isVisible(), 10000);
        QCOMPARE(test::log_text().count(QStringLiteral("Window closed by user.")), 1);
    }
};

QTEST_MAIN(TestCustomerWindowsSessionEnd)
#include "test_customer_windows_session_end.moc"
