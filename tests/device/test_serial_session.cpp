// Whole update sessions where the serial side decides the outcome: a box that leaves USB while step 2 is
// still reading its reply (the expected way into the bootloader, so the update goes on), and a refused
// firmware image (the box's port is never opened).
#include "dfu/dfu_detection.h"
#include "host/build_info.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_world.h"
#include "support/session_harness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace orvi;
using orvi::sim::BoxBehaviour;

Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

class TestSerialSession : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SessionHarness> harness_;

    bool run_session() { return harness_->run(); }
    QString log_text() const { return harness_->log_text(); }
    QString result_line() const { return harness_->result_line(); }

private Q_SLOTS:
    void init() {
        harness_ = std::make_unique<test::SessionHarness>(test::TimingPreset::serial_session);
        QVERIFY2(harness_->host.valid(), qPrintable(harness_->host.error()));
    }
    void cleanup() {
        harness_.reset();
        set_frozen_for_testing(false);
    }

    void box_leaving_during_dpl_read_is_updated_data() {
        QTest::addColumn<BoxBehaviour>("behaviour");
        QTest::addColumn<int>("detach_ms");
        QTest::addColumn<QString>("dpl_line");
        QTest::newRow("acknowledges, then leaves mid-read")
            << BoxBehaviour::Normal << 300 << "[INFO] step=2 ✔  DPL acknowledged.";
        QTest::newRow("leaves mid-read without acknowledging")
            << BoxBehaviour::DplWithoutAck << 300 << "[WARN] step=2 No DPL response — device may have rebooted immediately.";
        QTest::newRow("leaves at once") << BoxBehaviour::DetachBeforeAck << 0
                                        << "[WARN] step=2 No DPL response — device may have rebooted immediately.";
    }
    void box_leaving_during_dpl_read_is_updated() {
        QFETCH(BoxBehaviour, behaviour);
        QFETCH(int, detach_ms);
        QFETCH(QString, dpl_line);
        sim::BoxOptions options;
        options.behaviour = behaviour;
        options.detachDelayMs = detach_ms;
        sim::BoxEmulator& box = harness_->world.addBox(options);
        QVERIFY(box.isRunning());

        QVERIFY(run_session());

        const QString log = log_text();
        QVERIFY2(!log.contains(QStringLiteral("Unexpected error")), qPrintable(log));
        QVERIFY(log.contains(dpl_line));
        QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        // The note about the closed port is for the developer screen only.
        QVERIFY(!log.contains(QStringLiteral("Port closed after DPL")));
        bool noted = false;
        for (const QString& text : harness_->view().screen()) noted = noted || text.startsWith(QStringLiteral("  Port closed after DPL ("));
        QVERIFY(noted);
    }

    // A refused image changes nothing on the box: its port is never opened.
    void refused_image_never_touches_the_box() {
        QVERIFY(QFile::remove(harness_->world.manifestPath()));
        set_frozen_for_testing(true);
        sim::BoxEmulator& box = harness_->world.addBox();

        QVERIFY(run_session());

        QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=-  reason=E_INTEGRITY_MISSING  fw_pre=-  fw_post=-"));
        QVERIFY(log_text().contains(QStringLiteral("[WARN] Refusing to proceed. No device state has been changed.")));
        QVERIFY(!log_text().contains(QStringLiteral("STEP 1")));
        QCOMPARE(box.receivedBytes(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestSerialSession)
#include "test_serial_session.moc"
