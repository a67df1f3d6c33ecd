// Repair in the customer window, end to end against the emulated box: a box that a failed update left in
// DFU mode is offered for repair only when it is the one DFU device and a fresh record names it; the
// repair then runs steps 3 to 7 and leaves a working box, and its record goes.
#include "customer_fixture.h"
#include "support/log_reading.h"

#include "host/palette.h"
#include "session/dfu_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

const QString OFFER = QStringLiteral("⚠  Orvi box found in update mode");
const QString OFFER_SUB = QStringLiteral("The last update did not finish. Click REPAIR to install the firmware again.");
const QString NO_RECORD = QStringLiteral("⚠  Device in update mode found");
const QString SEVERAL = QStringLiteral("⚠  More than one device in update mode");

enum class RecordKind { none, fresh, old, broken };

QString step_result(const CustomerWindow& w, int row) {
    return w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text();
}

// The record a failed update of COM7 running 0.310 leaves, written `age_h` hours ago.
void leave_record(RecordKind kind) {
    if (kind == RecordKind::none) return;
    if (kind == RecordKind::broken) {
        QVERIFY(QDir().mkpath(QFileInfo(dfu_record_path()).absolutePath()));
        QFile file(dfu_record_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("written=2026-12-15 09:00\r\nport=COM7\r\n");
        return;
    }
    const int age_h = kind == RecordKind::old ? 25 : 1;
    const DfuRecord record{QDateTime::currentDateTimeUtc().addSecs(-3600 * age_h), QStringLiteral("COM7"),
                           QStringLiteral("0.310"), QStringLiteral("E_PROG_FAILED"), {}};
    QString error;
    QVERIFY2(write_dfu_record(record, &error), qPrintable(error));
}

sim::BoxOptions box_in_dfu(const QString& device = QStringLiteral("COM7")) {
    sim::BoxOptions options;
    options.device = device;
    options.startInDfu = true;
    return options;
}

// Clicks the start button and waits for the session's outcome.
bool run_session(CustomerWindow& w) {
    QSignalSpy shown(w.app.get(), &App::outcome_shown);
    QTest::mouseClick(w.run_btn(), Qt::LeftButton);
    return shown.wait(180000);
}

void verify_repaired(const CustomerWindow& w, const QString& log) {
    QCOMPARE(w.face()->main_text(), QStringLiteral("✔  Firmware v0.319 successfully installed."));
    QVERIFY2(log.contains(QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319")),
             qPrintable(log.right(3000)));
    QCOMPARE(step_result(w, 0), QStringLiteral("—  Skipped"));
    QCOMPARE(step_result(w, 1), QStringLiteral("—  Skipped"));
    for (int row = 2; row < 7; ++row) QCOMPARE(step_result(w, row), QStringLiteral("✔  Pass"));
    QVERIFY2(!QFileInfo::exists(dfu_record_path()), "the record of the repaired box is still there");
}

}  // namespace

Q_DECLARE_METATYPE(RecordKind)

class TestCustomerRepair : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        Timings t = preset_timings(TimingPreset::scan_fast);
        t.snapshot_interval = 1.0;
        set_timings(t);
    }

    // The whole way from a failed update back to a working box, as a customer would go.
    void a_box_that_failed_programming_is_repaired_after_start_new_update() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxEmulator& box = host.world->addBox();
        host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
        CustomerWindow w;
        QVERIFY(w.run_btn()->isEnabled());
        QVERIFY(run_session(w));
        QCOMPARE(w.face()->main_text(), QStringLiteral("✘  Update failed."));
        QVERIFY(box.waitForMode(sim::BoxMode::Dfu, 1000));
        const DfuRecordRead left = read_dfu_record();
        QVERIFY2(left.record, qPrintable(left.problem));
        QCOMPARE(left.record->port, QStringLiteral("COM7"));
        QCOMPARE(left.record->fw_pre, std::optional<QString>(QStringLiteral("0.310")));
        QCOMPARE(left.record->reason, QStringLiteral("E_PROG_FAILED"));
        QVERIFY(test::log_text().contains(QStringLiteral("recorded for a repair: COM7")));

        // One scan pass only: the offer must come from the look that pass started.
        Timings one_pass = timings();
        one_pass.scan_interval_ms = 600000;
        set_timings(one_pass);
        host.world->setToolMode(QStringLiteral("programmer"), QString());
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);  // START NEW UPDATE
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), OFFER, 30000);
        QCOMPARE(w.face()->device_sub_text(), OFFER_SUB);
        QCOMPARE(text_color(w.child("_device_status_lbl")), QColor(palette::WARNING));
        QCOMPARE(w.run_btn()->text(), QStringLiteral("▶  REPAIR"));
        QCOMPARE(w.run_btn()->accessibleName(), QStringLiteral("Repair"));
        QVERIFY(w.run_btn()->isEnabled());

        QVERIFY(run_session(w));
        const QString log = test::log_text();
        verify_repaired(w, log);
        QVERIFY2(log.contains(QStringLiteral("REPAIR of a box left in DFU mode, as recorded in")), qPrintable(log.right(6000)));
        QVERIFY(log.contains(QStringLiteral("Skipped: the box is already in DFU mode (repair).")));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        QCOMPARE(box.mode(), sim::BoxMode::App);
    }

    // The program started afresh: whether a DFU device is offered for repair.
    void a_dfu_device_is_offered_only_with_a_fresh_record_and_alone_data() {
        QTest::addColumn<RecordKind>("record");
        QTest::addColumn<int>("boxes_in_dfu");
        QTest::addColumn<bool>("box_on_com_port");
        QTest::addColumn<QString>("status");
        QTest::newRow("fresh record") << RecordKind::fresh << 1 << false << OFFER;
        QTest::newRow("no record") << RecordKind::none << 1 << false << NO_RECORD;
        QTest::newRow("record older than 24 h") << RecordKind::old << 1 << false << NO_RECORD;
        QTest::newRow("unparseable record") << RecordKind::broken << 1 << false << NO_RECORD;
        QTest::newRow("two DFU devices") << RecordKind::fresh << 2 << false << SEVERAL;
        QTest::newRow("a box on its COM port wins") << RecordKind::fresh << 1 << true
                                                    << QStringLiteral("✔  Device found: COM9");
    }
    void a_dfu_device_is_offered_only_with_a_fresh_record_and_alone() {
        QFETCH(RecordKind, record);
        QFETCH(int, boxes_in_dfu);
        QFETCH(bool, box_on_com_port);
        QFETCH(QString, status);
        SimHost host(timings());  // keeps the timings set before it
        leave_record(record);
        for (int i = 0; i < boxes_in_dfu; ++i) {
            sim::BoxOptions options = box_in_dfu(QStringLiteral("COM%1").arg(7 + i));
            options.dfuInPortList = i > 0;  // further boxes are seen through the ports file
            host.world->addBox(options);
        }
        if (box_on_com_port) {
            sim::BoxOptions options;
            options.device = QStringLiteral("COM9");
            host.world->addBox(options);
        }
        CustomerWindow w;
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), status, 30000);
        const bool offered = status == OFFER;
        QCOMPARE(w.face()->repair_offered(), offered);
        QCOMPARE(w.run_btn()->isEnabled(), offered || box_on_com_port);
        QCOMPARE(w.run_btn()->text(), offered ? QStringLiteral("▶  REPAIR") : QStringLiteral("▶  START UPDATE"));
        if (!offered && !box_on_com_port) {
            // Still scanning, and still so once the one-minute give-up has passed.
            w.now = 120;
            QTest::qWait(10 * timings().scan_interval_ms);
            QCOMPARE(w.face()->device_status_text(), status);
            QVERIFY(w.face()->scan_pending());
        }
        if (status == NO_RECORD) {
            QVERIFY(w.face()->device_sub_text().contains(QStringLiteral("Please contact support")));
        }
        if (record == RecordKind::broken) {
            QVERIFY(buffered_log(*w.app).contains(QStringLiteral("Record of a box left in DFU mode ignored: cannot parse")));
        }
    }

    // The program restarted with the box still in DFU mode: the repair copes with what the PC does.
    void a_repair_passes_whatever_the_pc_does_data() {
        QTest::addColumn<bool>("driver_installed");
        QTest::addColumn<QString>("device_after_boot");
        QTest::addColumn<QString>("log_says");
        QTest::newRow("as left") << true << QString() << QStringLiteral("✔  COM7 is back.");
        QTest::newRow("DFU driver missing") << false << QString() << QStringLiteral("✔  DFU device ready with driver.");
        QTest::newRow("COM port back under another name")
            << true << QStringLiteral("COM12") << QStringLiteral("✔  The box is back on COM12 (COM7 did not return");
    }
    void a_repair_passes_whatever_the_pc_does() {
        QFETCH(bool, driver_installed);
        QFETCH(QString, device_after_boot);
        QFETCH(QString, log_says);
        SimHost host(timings());  // keeps the timings set before it
        leave_record(RecordKind::fresh);
        sim::BoxOptions options = box_in_dfu();
        options.dfuDriverInstalled = driver_installed;
        options.deviceAfterBoot = device_after_boot;
        sim::BoxEmulator& box = host.world->addBox(options);
        CustomerWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(w.face()->repair_offered(), 30000);
        QVERIFY(run_session(w));
        const QString log = test::log_text();
        verify_repaired(w, log);
        QVERIFY2(log.contains(log_says), qPrintable(log.right(6000)));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        QVERIFY(box.dfuDriverInstalled());
    }

    // Closing the window while the box is being programmed leaves the box in DFU mode: the record says so.
    void closing_the_window_mid_programming_leaves_a_record() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.5"));
        auto w = std::make_unique<CustomerWindow>();
        const auto session = w->app->session();
        QTest::mouseClick(w->run_btn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4, 60000);
        w->app->close();
        const DfuRecordRead left = read_dfu_record();
        QVERIFY2(left.record, qPrintable(left.problem));
        QCOMPARE(left.record->reason, QStringLiteral("window_closed"));
        QCOMPARE(left.record->port, QStringLiteral("COM7"));
        QCOMPARE(left.record->fw_pre, std::optional<QString>(QStringLiteral("0.310")));
        w.reset();
        // The abandoned worker runs on; it must not touch the record or the log once the window has closed.
        QVERIFY(session->wait_for_worker(180000));
        QCOMPARE(read_dfu_record().record->reason, QStringLiteral("window_closed"));
        const QString log = test::log_text();
        QCOMPARE(log.count(QStringLiteral("RESULT: ")), 1);
        QVERIFY2(log.contains(QStringLiteral("RESULT: ABORTED  step=4  reason=window_closed  fw_pre=0.310")),
                 qPrintable(log.right(2000)));
    }
};

QTEST_MAIN(TestCustomerRepair)
#include "test_customer_repair.moc"
