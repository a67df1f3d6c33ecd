// A box on a localised Windows: without the maker's driver the port carries the inbox driver's translated
// description, which names no English keyword. The customer window still finds the box by its USB ids,
// probes it, accepts it and updates it.
#include "customer_fixture.h"

#include <QFile>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

class TestCustomerLocalisedPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        Timings t = preset_timings(TimingPreset::scan_fast);
        t.snapshot_interval = 1.0;
        set_timings(t);
    }

    void a_box_with_a_translated_description_is_probed_and_updated_data() {
        QTest::addColumn<QString>("description");
        QTest::newRow("German") << QStringLiteral("Serielles USB-Gerät (COM7)");
        QTest::newRow("French") << QStringLiteral("Périphérique série USB (COM7)");
    }
    void a_box_with_a_translated_description_is_probed_and_updated() {
        QFETCH(QString, description);
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxOptions options;
        options.description = description;  // the box's own USB ids: 0483:5740
        sim::BoxEmulator& box = host.world->addBox(options);
        CustomerWindow w;

        QTRY_VERIFY_WITH_TIMEOUT(w.run_btn()->isEnabled(), 30000);
        QCOMPARE(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"));
        QVERIFY(box.gvCount() >= 1);
        QVERIFY(buffered_log(*w.app).contains(QStringLiteral("identified via GV firmware response")));

        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        QVERIFY(shown.wait(120000));
        QCOMPARE(w.face()->main_text(), QStringLiteral("✔  Firmware v0.319 successfully installed."));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        QFile file(log_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        QVERIFY2(log.contains(QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319")),
                 qPrintable(log.right(2000)));
    }
};

QTEST_MAIN(TestCustomerLocalisedPorts)
#include "test_customer_localised_ports.moc"
