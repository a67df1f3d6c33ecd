// The repair session driven by the engine alone, as a face without widgets (the command line) drives it:
// it programs only when exactly one STM32 device is in DFU mode, whatever the face checked before.
#include "host/paths.h"
#include "support/session_harness.h"

#include <QTest>

using namespace orvi;

// Drives one repair through test::SessionHarness against a simulated world rather than calling the
// session directly, so the refusal is checked end to end.
class TestRepairSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_second_device_in_dfu_mode_stops_the_repair_before_programming() {
        test::SessionHarness harness;
        sim::SimWorld& world = harness.world;
        // Two boxes, on COM7 and COM8, both start in DFU mode; only the second (i = 1) has
        // dfuInPortList set.
        for (int i = 0; i < 2; ++i) {
            sim::BoxOptions options;
            options.device = QStringLiteral("COM%1").arg(7 + i);
            options.startInDfu = true;
            options.dfuInPortList = i > 0;
            world.addBox(options);
        }
        // The record the repair starts from: port COM7 and firmware 0.310, which reappears as
        // fw_pre on the result line.
        const DfuRecord record{QDateTime::currentDateTimeUtc(), QStringLiteral("COM7"), QStringLiteral("0.310"),
                               QStringLiteral("E_PROG_FAILED"), {}};

        SessionSettings settings{find_cube_cli(), find_bundled_fw(), QStringLiteral("0x08000000"),
                                 QStringLiteral("115200"), record.port, SessionSettings::Repair{record}};
        // The settings pass validation, so the refusal checked below comes from the engine itself
        // and not from validation.
        QVERIFY(UpdateSession::validate(settings).isEmpty());
        harness.begin(QStringLiteral("customer"));
        harness.launch(settings);
        // Bounded at 120 s.
        QVERIFY(harness.wait_outcome(120000));

        const QString log = test::log_text();
        QVERIFY2(log.contains(QStringLiteral("reason=E_DFU_NOT_SINGLE Repair refused: 2 STM32 devices are in DFU mode")),
                 qPrintable(log.right(4000)));
        QVERIFY(log.contains(QStringLiteral("RESULT: FAIL  step=3  reason=E_DFU_NOT_SINGLE  fw_pre=0.310  fw_post=-")));
        QVERIFY(!world.toolLog(QStringLiteral("programmer")).isEmpty());  // it ran (driver probe), but never wrote
        QVERIFY(world.flashContents().isEmpty());
        // No programmer run's command line may contain the write (-w) or erase (-e) option.
        for (const QString& run : world.toolLog(QStringLiteral("programmer"))) {
            QVERIFY2(!run.contains(QStringLiteral(" -w ")) && !run.contains(QStringLiteral(" -e ")), qPrintable(run));
        }
        // View indices are one below the logged step numbers: the first two steps are shown
        // skipped, and the refusal is logged at step 3.
        QVERIFY(harness.view().steps().contains(QStringLiteral("0:skipped")));
        QVERIFY(harness.view().steps().contains(QStringLiteral("1:skipped")));
        // The box is left in DFU mode.
        QCOMPARE(world.box().mode(), sim::BoxMode::Dfu);
    }
};

QTEST_GUILESS_MAIN(TestRepairSession)
#include "test_repair_session.moc"
