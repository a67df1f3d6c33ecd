// Whole update sessions where the serial side decides the outcome: a box that leaves USB while step 2 is
// still reading its reply (the expected way into the bootloader, so the update goes on), and a refused
// firmware image (the box's port is never opened).
#include "dfu/dfu_detection.h"
#include "host/build_info.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "serial_bench.h"
#include "session/session.h"
#include "simulator/sim_world.h"
#include "support/recording_view.h"
#include "support/sim_host.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace orvi;
using orvi::sim::BoxBehaviour;

Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

namespace {

Timings serial_session_timings() {
    Timings t = test::session_timings();
    t.dpl_read_timeout = 1.0;  // long enough for the box to leave while step 2 still reads
    return t;
}

}  // namespace

class TestSerialSession : public QObject {
    Q_OBJECT
    std::unique_ptr<test::SimHost> host_;
    std::shared_ptr<UpdateSession> session_;
    std::unique_ptr<test::RecordingView> view_;

    bool run_session() {
        session_ = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        view_ = std::make_unique<test::RecordingView>();
        session_->attach_view(view_.get());
        const SessionSettings settings{host_->world->programmerPath(), host_->world->firmwarePath(), QStringLiteral("0x08000000"),
                                       QStringLiteral("115200"), QStringLiteral("COM7")};
        session_->begin_session();
        session_->launch_worker(settings);
        return session_->wait_for_worker(90000) && view_->outcomes().size() == 1;
    }
    QString log_text() const { return host_->log_text(); }
    QString result_line() const { return host_->result_line(); }

private Q_SLOTS:
    void init() {
        host_ = std::make_unique<test::SimHost>(serial_session_timings());
        QVERIFY2(host_->valid(), qPrintable(host_->error()));
    }
    void cleanup() {
        if (session_) {
            session_->abort_immediately();
            session_->wait_for_worker(30000);
            session_->detach_view();
        }
        session_.reset();
        host_.reset();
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
        sim::BoxEmulator& box = host_->world->addBox(options);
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
        for (const QString& text : view_->screen()) noted = noted || text.startsWith(QStringLiteral("  Port closed after DPL ("));
        QVERIFY(noted);
    }

    // A refused image changes nothing on the box: its port is never opened.
    void refused_image_never_touches_the_box() {
        QVERIFY(QFile::remove(host_->world->manifestPath()));
        set_frozen_for_testing(true);
        sim::BoxEmulator& box = host_->world->addBox();

        QVERIFY(run_session());

        QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=-  reason=E_INTEGRITY_MISSING  fw_pre=-  fw_post=-"));
        QVERIFY(log_text().contains(QStringLiteral("[WARN] Refusing to proceed. No device state has been changed.")));
        QVERIFY(!log_text().contains(QStringLiteral("STEP 1")));
        QCOMPARE(box.receivedBytes(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestSerialSession)
#include "test_serial_session.moc"
