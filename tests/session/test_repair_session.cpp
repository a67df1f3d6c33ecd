// The repair session driven by the engine alone, as a face without widgets (the command line) drives it:
// it programs only when exactly one STM32 device is in DFU mode, whatever the face checked before.
#include "host/paths.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_world.h"
#include "support/recording_view.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace orvi;

namespace {

QString log_file_text() {
    QFile file(log_file());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestRepairSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_second_device_in_dfu_mode_stops_the_repair_before_programming() {
        sim::SimWorld world;
        world.applyEnvironment();
        set_platform(std::make_unique<SimPlatform>(world.root()));
        set_log_dir(QDir(world.root()).filePath(QStringLiteral("logs")));
        for (int i = 0; i < 2; ++i) {
            sim::BoxOptions options;
            options.device = QStringLiteral("COM%1").arg(7 + i);
            options.startInDfu = true;
            options.dfuInPortList = i > 0;
            world.addBox(options);
        }
        const DfuRecord record{QDateTime::currentDateTimeUtc(), QStringLiteral("COM7"), QStringLiteral("0.310"),
                               QStringLiteral("E_PROG_FAILED"), {}};

        auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));
        test::RecordingView view;
        session->attach_view(&view);
        SessionSettings settings{find_cube_cli(), find_bundled_fw(), QStringLiteral("0x08000000"),
                                 QStringLiteral("115200"), record.port, SessionSettings::Repair{record}};
        QVERIFY(UpdateSession::_validate(settings).isEmpty());
        session->begin_session();
        session->launch_worker(settings);
        QVERIFY(session->wait_for_worker(120000));
        session->detach_view();

        const QString log = log_file_text();
        QVERIFY2(log.contains(QStringLiteral("reason=E_DFU_NOT_SINGLE Repair refused: 2 STM32 devices are in DFU mode")),
                 qPrintable(log.right(4000)));
        QVERIFY(log.contains(QStringLiteral("RESULT: FAIL  step=3  reason=E_DFU_NOT_SINGLE  fw_pre=0.310  fw_post=-")));
        QVERIFY(!world.toolLog(QStringLiteral("programmer")).isEmpty());  // it ran (driver probe), but never wrote
        QVERIFY(world.flashContents().isEmpty());
        for (const QString& run : world.toolLog(QStringLiteral("programmer"))) {
            QVERIFY2(!run.contains(QStringLiteral(" -w ")) && !run.contains(QStringLiteral(" -e ")), qPrintable(run));
        }
        QVERIFY(view.steps().contains(QStringLiteral("0:skipped")));
        QVERIFY(view.steps().contains(QStringLiteral("1:skipped")));
        QCOMPARE(world.box().mode(), sim::BoxMode::Dfu);
        set_platform(std::make_unique<SimPlatform>(QString()));
    }
};

QTEST_GUILESS_MAIN(TestRepairSession)
#include "test_repair_session.moc"
