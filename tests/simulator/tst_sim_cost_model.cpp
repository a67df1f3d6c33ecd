// The stand-ins' cost model: with tools/costs present every stand-in waits its start-up time (and the
// programmer its download time) and traces its run; without it they run as fast as ever and trace nothing.
#include "simulator/box_emulator.h"
#include "simulator/sim_world.h"
#include "sim_test_support.h"

#include <QFileInfo>
#include <QTest>

using namespace orvi::sim;
using orvi::sim::test::runTool;

class TestSimCostModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startUpTimePerTool_data();
    void startUpTimePerTool();
    void programmerDownloadTakesItsTime();
    void noModelNoPauseNoTrace();
};

void TestSimCostModel::startUpTimePerTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("cmd") << "cmd" << QStringList{"/c", "ver"};
    QTest::newRow("tasklist") << "tasklist" << QStringList{"/FO", "CSV", "/NH"};
    QTest::newRow("pnputil") << "pnputil" << QStringList{"/enum-devices", "/connected"};
    QTest::newRow("wmic") << "wmic" << QStringList{"path", "Win32_USBControllerDevice", "get", "Dependent"};
    QTest::newRow("programmer") << "programmer" << QStringList{"--version"};
}

void TestSimCostModel::startUpTimePerTool()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    // Only the tool under test gets 0.4 s. The 5.0 s entry for another tool bounds the check
    // below: a run under 5 s shows that entry was not applied.
    world.setCostModel({{tool, 0.4}, {QStringLiteral("some-other-tool"), 5.0}});

    const auto run = runTool(world.toolPath(tool), arguments, world.processEnvironment());
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // One run leaves exactly one trace entry, with start and end times in seconds.
    const QList<SimWorld::ToolRun> trace = world.costTrace();
    QCOMPARE(trace.size(), 1);
    QCOMPARE(trace.first().tool, tool);
    const double took = trace.first().end - trace.first().start;
    QVERIFY2(took >= 0.4 && took < 5.0, qPrintable(QString::number(took)));
}

void TestSimCostModel::programmerDownloadTakesItsTime()
{
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.startInDfu = true;
    world.addBox(options);
    QVERIFY(world.box().waitForMode(BoxMode::Dfu, 5000));
    const qint64 bytes = QFileInfo(world.firmwarePath()).size();
    // A rate equal to the firmware's size makes the download take about one second, and a zero
    // start-up time leaves the download as the only pause.
    world.setCostModel({{QStringLiteral("programmer"), 0.0}, {QStringLiteral("download-bytes-per-second"), double(bytes)}});

    // Connects over USB1, erases everything, writes the firmware at the given address and verifies
    // it.
    const auto run = runTool(world.programmerPath(),
                             {"-c", "port=USB1", "-e", "all", "-w", world.firmwarePath(), "0x08000000", "-v"},
                             world.processEnvironment());
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.output.constData());
    // The whole image reached the simulated flash.
    QCOMPARE(world.flashContents().size(), bytes);
    const QList<SimWorld::ToolRun> trace = world.costTrace();
    QCOMPARE(trace.size(), 1);
    QVERIFY2(trace.first().end - trace.first().start >= 1.0, "the image took less than its download time");
}

void TestSimCostModel::noModelNoPauseNoTrace()
{
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.setCostModel({{QStringLiteral("cmd"), 30.0}});
    // An empty map removes the model, so the 30 s set just before must not apply and nothing is
    // traced.
    world.setCostModel({});
    const auto run = runTool(world.toolPath(QStringLiteral("cmd")), {"/c", "ver"}, world.processEnvironment(), {}, 10000);
    QVERIFY(run.finished);  // well before the 30 s that were taken back
    QCOMPARE(run.exitCode, 0);
    QVERIFY(world.costTrace().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimCostModel)
#include "tst_sim_cost_model.moc"
