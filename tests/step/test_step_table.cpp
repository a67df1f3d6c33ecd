// The step table: the one place that numbers and names the steps and says how an abort treats each. The
// log, both windows and the command line all read it, so a step's number, title and abort policy must
// agree with one another.
#include "host/timings.h"
#include "step/step_table.h"

#include <QTest>

using namespace orvi;

class TestStepTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_timings(Timings{}); }

    void steps_run_in_number_order_and_titles_carry_the_number() {
        int expected = 1;
        for (const StepInfo& info : step_table()) {
            QCOMPARE(step_number(info.step), expected);
            QCOMPARE(step_row(info.step), expected - 1);
            QCOMPARE(step_with_number(expected), std::optional<Step>(info.step));
            QVERIFY2(step_log_title(info.step).startsWith(QStringLiteral("STEP %1 — ").arg(expected)),
                     qPrintable(step_log_title(info.step)));
            QVERIFY(!step_customer_name(info.step).isEmpty());
            QVERIFY(!step_developer_label(info.step).isEmpty());
            ++expected;
        }
        QCOMPARE(expected, STEP_COUNT + 1);
        QCOMPARE(step_with_number(0), std::nullopt);
        QCOMPARE(step_with_number(STEP_COUNT + 1), std::nullopt);
        QCOMPARE(step_number(std::optional<Step>()), 0);
    }

    void abort_policy_per_step_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("graceful");
        QTest::addColumn<int>("countdown");  // with the timings below; -1 for an immediate abort
        QTest::addColumn<bool>("kills_programmer");
        // Entering DFU mode, the DFU wait and programming must not be cut short: the box could be stranded.
        QTest::newRow("current firmware check") << 1 << false << -1 << false;
        QTest::newRow("enter DFU mode: its own limit") << 2 << true << 3 + 7 << false;
        QTest::newRow("wait for DFU device: the DFU wait's limit") << 3 << true << 11 + 7 << false;
        QTest::newRow("program: the programmer's watchdog, then the kill") << 4 << true << 13 + 7 << true;
        QTest::newRow("reset") << 5 << false << -1 << false;
        QTest::newRow("wait for reboot") << 6 << false << -1 << false;
        QTest::newRow("firmware version check") << 7 << false << -1 << false;
    }
    void abort_policy_per_step() {
        QFETCH(int, step);
        QFETCH(bool, graceful);
        QFETCH(int, countdown);
        QFETCH(bool, kills_programmer);
        Timings t;
        t.dpl_step_limit = 3.0;
        t.dfu_wait_timeout = 11.0;
        t.cli_timeout_s = 13.0;
        t.graceful_abort_buffer_s = 7.0;
        set_timings(t);
        const Step s = *step_with_number(step);
        QCOMPARE(aborts_gracefully(s), graceful);
        QCOMPARE(step_info(s).abort.kills_programmer, kills_programmer);
        if (graceful) {
            QCOMPARE(graceful_abort_countdown_s(s), countdown);
        } else {
            QCOMPARE(graceful_step_timeout(s), 0.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestStepTable)
#include "test_step_table.moc"
