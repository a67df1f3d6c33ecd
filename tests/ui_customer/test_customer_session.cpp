// Whole sessions in the customer window against the emulated box: the start button runs the real chain on
// the simulated host, and the window ends with the customer's instructions.
#include "customer_fixture.h"
#include "support/log_reading.h"

#include "host/palette.h"

#include <QFile>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// Rows count from 0, so row 0 is step 1: the legacy test pairs a failed row 0 with "step=1" in the
// log.
QString step_result(const CustomerWindow& w, int row) {
    return w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text();
}

}  // namespace

class TestCustomerSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test, so the SimHost each test builds takes these fast-scan timings.
    void init() {
        Timings t = preset_timings(TimingPreset::scan_fast);
        t.snapshot_interval = 1.0;
        set_timings(t);
    }

    void a_box_is_updated_and_the_customer_told_to_power_cycle_it() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxEmulator& box = host.world->addBox();
        CustomerWindow w;
        QVERIFY(w.run_btn()->isEnabled());
        // The spy exists before the click, so an outcome shown during the session cannot be
        // missed.
        QSignalSpy shown(w.app.get(), &App::outcome_shown);

        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        // Compared straight after the click with no wait, so the window must have switched to
        // updating by the time the click returns.
        QCOMPARE(w.face()->main_text(), QStringLiteral("Updating firmware…"));
        QVERIFY(w.abort_btn()->isEnabled());
        QVERIFY(!w.child<QWidget>("_instr_frame")->isVisible());
        // Up to two minutes for the whole seven-step chain against the emulated box.
        QVERIFY(shown.wait(120000));

        QCOMPARE(w.face()->main_text(), QStringLiteral("✔  Firmware v0.319 successfully installed."));
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(palette::SUCCESS));
        QVERIFY(w.face()->sub_text().startsWith(QStringLiteral("Unplug the Orvi box's power adapter")));
        for (int row = 0; row < 7; ++row) QCOMPARE(step_result(w, row), QStringLiteral("✔  Pass"));
        QCOMPARE(w.run_btn()->text(), QStringLiteral("▶  START NEW UPDATE"));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        const QString log = test::log_text();
        // The mode line is searched near the start of the log and the result line near its end;
        // those parts are printed on failure.
        QVERIFY2(log.contains(QStringLiteral("mode=customer")), qPrintable(log.left(2000)));
        QVERIFY2(log.contains(QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319")),
                 qPrintable(log.right(2000)));

        // The next unit: the same box is found again and can be started.
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        // The second click on START NEW UPDATE scans again, and the same box on COM7 is found and
        // offered with the first-run label.
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"), 30000);
        QVERIFY(w.run_btn()->isEnabled());
        QCOMPARE(w.run_btn()->text(), QStringLiteral("▶  START UPDATE"));
    }

    void a_legacy_box_is_refused_with_its_own_texts() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxOptions options;
        options.behaviour = sim::BoxBehaviour::LegacyVersion;
        host.world->addBox(options);
        CustomerWindow w;
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        QVERIFY(shown.wait(60000));

        QCOMPARE(w.face()->main_text(), QStringLiteral("This Orvi box cannot be updated"));
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(palette::WARNING));
        QVERIFY2(w.face()->sub_text().contains(QStringLiteral("KT-7100")), qPrintable(w.face()->sub_text()));
        // The session stops at step 1, so row 1 never receives a result and stays empty.
        QCOMPARE(step_result(w, 0), QStringLiteral("✘  Fail"));
        QCOMPARE(step_result(w, 1), QString());
        QVERIFY(test::log_text().contains(QStringLiteral("RESULT: FAIL  step=1  reason=E_HW_LEGACY")));
    }

    void the_probe_history_before_a_session_is_discarded_when_it_starts() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxOptions options;
        options.behaviour = sim::BoxBehaviour::LegacyVersion;
        // The generic description makes the scan find the box by probing, so probe lines sit in
        // the buffer before the session starts.
        options.description = QStringLiteral("USB Serial Device (COM7)");
        host.world->addBox(options);
        CustomerWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(w.run_btn()->isEnabled(), 30000);
        QVERIFY(buffered_log(*w.app).contains(QStringLiteral("identified via GV firmware response")));
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        QVERIFY(shown.wait(60000));
        const QString log = test::log_text();
        // The buffered probe lines must not reach the log file once the session has started, while
        // the session's own start line must.
        QVERIFY(!log.contains(QStringLiteral("Customer-mode probe")));
        QVERIFY(log.contains(QStringLiteral("SESSION START")));
    }
};

QTEST_MAIN(TestCustomerSession)
#include "test_customer_session.moc"
