// The programmer stand-in run as a real child process against the box emulator.

#include "sim_test_support.h"
#include "simulator/box_emulator.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTest>

using namespace orvi::sim;
using namespace orvi::sim::test;

namespace {

const QString kAddress = QStringLiteral("0x08000000");

QStringList programArgs(const QString &image)
{
    return {QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("-e"), QStringLiteral("all"),
            QStringLiteral("-w"), image, kAddress, QStringLiteral("-v")};
}

QStringList goArgs() { return {QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("-g"), kAddress}; }
// A software reset through the same port; goStartsTheFlashedFirmware expects it to start the
// flashed firmware just as -g does.
QStringList resetArgs() { return {QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("-rst")}; }
// Displaying the option bytes only talks to the device, so it serves as the probe that must reach
// the bound DFU device without changing flash.
QStringList probeArgs()
{
    return {QStringLiteral("-c"), QStringLiteral("port=USB1"), QStringLiteral("-ob"), QStringLiteral("displ")};
}

// Maps the command names used in data rows to command lines; any name other than program, go or
// reset, "probe" included, falls through to the probe arguments.
QStringList argsFor(const QString &command, const SimWorld &world)
{
    if (command == QLatin1String("program"))
        return programArgs(world.firmwarePath());
    if (command == QLatin1String("go"))
        return goArgs();
    if (command == QLatin1String("reset"))
        return resetArgs();
    return probeArgs();
}

// Output lines split the way a reader splitting at CR, LF or CR LF sees them.
QStringList outputLines(const QByteArray &output)
{
    // CR LF is tried before a lone CR, so it counts as one break, and SkipEmptyParts drops blank
    // lines; minLines in modesMisbehave therefore counts only non-empty lines, and each in-place
    // progress redraw ending in CR counts as a line of its own.
    return QString::fromLatin1(output).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
}

// One box in a fresh sim world; world is declared before box, so it exists when the constructor
// body adds the box and keeps the returned address.
class ProgrammerFixture
{
public:
    ProgrammerFixture()
    {
        BoxOptions options;
        // The 30 ms boot delay is far inside the 10000 ms waitForMode calls that follow a go or
        // reset.
        options.bootDelayMs = 30;
        options.dfuAppearDelayMs = 0;
        box = &world.addBox(options);
    }
    // Passes an empty working folder; the 10000 ms default bounds each child run.
    ToolRun run(const QStringList &arguments, int timeoutMs = 10000) const
    {
        return runTool(world.programmerPath(), arguments, world.processEnvironment(), {}, timeoutMs);
    }

    SimWorld world;
    BoxEmulator *box = nullptr;
};

} // namespace

class ProgrammerStandInTest : public QObject
{
    Q_OBJECT

private slots:
    void versionFollowsTheBanner();
    void deviceCommandsNeedTheBoundDfuDevice_data();
    void deviceCommandsNeedTheBoundDfuDevice();
    void driverProbeTalksToTheDevice();
    void programmingErasesWritesAndVerifies();
    void goStartsTheFlashedFirmware_data();
    void goStartsTheFlashedFirmware();
    void modesMisbehave_data();
    void modesMisbehave();
    void hangingProgrammerIsItselfTheSleeper_data();
    void hangingProgrammerIsItselfTheSleeper();
    void otherCommandLinesAreRefused_data();
    void otherCommandLinesAreRefused();
};

void ProgrammerStandInTest::versionFollowsTheBanner()
{
    ProgrammerFixture f;
    const ToolRun run = f.run({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    // The real tool: a rule of dashes, the product name, another rule, a blank line, then the version
    // line with its trailing space.
    const QStringList lines = QString::fromLatin1(run.output).split(QStringLiteral("\r\n"));
    QVERIFY2(lines.size() >= 5, qPrintable(run.output));
    QVERIFY(lines[0].trimmed().startsWith(QStringLiteral("-----")));
    QCOMPARE(lines[1].trimmed(), QStringLiteral("STM32CubeProgrammer v2.17.0"));
    QVERIFY(lines[2].trimmed().startsWith(QStringLiteral("-----")));
    QCOMPARE(lines[3], QString());
    QCOMPARE(lines[4], QStringLiteral("STM32CubeProgrammer version: 2.17.0 "));
    // Even --version is logged, as its single argument.
    QCOMPARE(f.world.toolLog(QStringLiteral("programmer")), QStringList{QStringLiteral("--version")});
}

void ProgrammerStandInTest::deviceCommandsNeedTheBoundDfuDevice_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("boxState");
    // Four commands times three unreachable box states give twelve rows, each expected to fail the
    // same way.
    for (const char *command : {"probe", "program", "go", "reset"}) {
        for (const char *state : {"app", "dfu-without-driver", "gone"})
            QTest::addRow("%s, box %s", command, state) << QString::fromLatin1(command) << QString::fromLatin1(state);
    }
}

void ProgrammerStandInTest::deviceCommandsNeedTheBoundDfuDevice()
{
    QFETCH(QString, command);
    QFETCH(QString, boxState);
    ProgrammerFixture f;
    if (boxState == QLatin1String("dfu-without-driver")) {
        // The driver is removed before entering DFU, so the box sits in DFU mode with nothing
        // bound and the tool must still fail to find it.
        f.box->setDfuDriver(false);
        f.box->enterDfu();
    } else if (boxState == QLatin1String("gone")) {
        f.box->unplug();
    }
    const ToolRun run = f.run(argsFor(command, f.world));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains("Error: Target device not found"), run.output.constData());
    // No flash file at all: a refused command must not leave even a partial write.
    QVERIFY(!QFile::exists(f.world.flashPath()));
    // The refused command must leave the box in the state the row put it in.
    QCOMPARE(f.box->mode(), boxState == QLatin1String("app") ? BoxMode::App
                            : boxState == QLatin1String("gone") ? BoxMode::Gone : BoxMode::Dfu);
}

void ProgrammerStandInTest::driverProbeTalksToTheDevice()
{
    ProgrammerFixture f;
    f.box->enterDfu();
    const ToolRun run = f.run(probeArgs());
    QCOMPARE(run.exitCode, 0);
    const QString lower = QString::fromLatin1(run.output).toLower();
    QVERIFY(!lower.contains(QLatin1String("target device not found")));
    QVERIFY(!lower.contains(QLatin1String("no st-link")));
    QVERIFY(lower.contains(QLatin1String("option bytes")));
}

void ProgrammerStandInTest::programmingErasesWritesAndVerifies()
{
    ProgrammerFixture f;
    f.box->enterDfu();
    const ToolRun run = f.run(programArgs(f.world.firmwarePath()));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    // The phrases a reader follows, in the order they come.
    const QString lower = QString::fromLatin1(run.output).toLower();
    // Each search starts where the previous phrase was found, so the phrases must appear in this
    // order; starting at the match rather than after it lets "mass erase command correctly
    // executed" still be found right after "mass erase ...", which shares its start.
    qsizetype at = 0;
    for (const char *phrase : {"mass erase ...", "mass erase command correctly executed", "memory programming",
                               "download in progress", "file download complete", "read progress",
                               "download verified successfully"}) {
        const qsizetype found = lower.indexOf(QLatin1String(phrase), at);
        QVERIFY2(found >= 0, phrase);
        at = found;
    }
    // Progress bars are redrawn in place: percentages end with a bare CR.
    QVERIFY(run.output.contains(" 45%\r") || run.output.contains(" 50%\r["));
    QVERIFY(run.output.contains("100%\r"));
    QVERIFY(!run.output.contains("%\n"));

    QFile image(f.world.firmwarePath());
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(f.world.flashContents(), image.readAll());
    // Exactly one log line: the program command's arguments joined by single spaces.
    QCOMPARE(f.world.toolLog(QStringLiteral("programmer")),
             QStringList{programArgs(f.world.firmwarePath()).join(QLatin1Char(' '))});
    QCOMPARE(f.box->mode(), BoxMode::Dfu);  // programming alone does not start the application
}

void ProgrammerStandInTest::goStartsTheFlashedFirmware_data()
{
    QTest::addColumn<QStringList>("startArgs");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("go") << goArgs() << "Start operation achieved successfully";
    QTest::newRow("reset") << resetArgs() << "Software reset is performed";
}

void ProgrammerStandInTest::goStartsTheFlashedFirmware()
{
    QFETCH(QStringList, startArgs);
    QFETCH(QString, phrase);
    ProgrammerFixture f;
    // The box starts at 0.310; after flashing and starting, both the port's GV answer and the
    // state file report 0.319, so the version the box reports comes from what was written to
    // flash.
    QCOMPARE(f.box->version(), QStringLiteral("0.310"));
    f.box->enterDfu();
    QCOMPARE(f.run(programArgs(f.world.firmwarePath())).exitCode, 0);

    const ToolRun start = f.run(startArgs);
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.output.contains(phrase.toLatin1()));
    QVERIFY(f.box->waitForMode(BoxMode::App, 10000));

    auto port = openPort(f.box->portPath());
    QVERIFY(port);
    // exchange sends the GV request with CR LF and the box answers with an RV line ending in CR
    // LF.
    QCOMPARE(exchange(*port, "GV\r\n"), QByteArray("RV,0.319\r\n"));
    QCOMPARE(simfiles::readState(f.world.root()).version, QStringLiteral("0.319"));
}

void ProgrammerStandInTest::modesMisbehave_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("exitCode");
    // "none" and "empty" take the same branch below: no flash file may exist.
    QTest::addColumn<QString>("flash");     // "image", "half", "none", "empty"
    QTest::addColumn<int>("minLines");
    QTest::addColumn<bool>("boots");

    QTest::newRow("fail: program") << "fail" << "program" << false << 1 << "none" << 3 << false;
    QTest::newRow("fail: go") << "fail" << "go" << false << 1 << "none" << 3 << false;
    // A crash writes the first half of the image and exits abnormally; its exit code column is not
    // checked because a crashed process has none worth comparing.
    QTest::newRow("crash: program") << "crash" << "program" << true << 0 << "half" << 3 << false;
    // minLines 0 demands completely empty output, not just no non-empty lines.
    QTest::newRow("silent-ok: program") << "silent-ok" << "program" << false << 0 << "image" << 0 << false;
    QTest::newRow("silent-ok: go") << "silent-ok" << "go" << false << 0 << "none" << 0 << true;
    QTest::newRow("flood: program") << "flood" << "program" << false << 0 << "image" << 5000 << false;
    QTest::newRow("slow: program") << "slow 0.01" << "program" << false << 0 << "image" << 20 << false;
    QTest::newRow("go-fails: go") << "go-fails" << "go" << false << 1 << "none" << 3 << false;
    // In go-fails mode only -g fails; -rst still succeeds and boots the box.
    QTest::newRow("go-fails: reset") << "go-fails" << "reset" << false << 0 << "none" << 3 << true;
}

void ProgrammerStandInTest::modesMisbehave()
{
    QFETCH(QString, mode);
    QFETCH(QString, command);
    QFETCH(bool, crashes);
    QFETCH(int, exitCode);
    QFETCH(QString, flash);
    QFETCH(int, minLines);
    QFETCH(bool, boots);
    ProgrammerFixture f;
    f.box->enterDfu();
    f.world.setToolMode(QStringLiteral("programmer"), mode);

    const ToolRun run = f.run(argsFor(command, f.world));
    QVERIFY(run.finished);
    // The exit code is only meaningful for a normal exit, hence the guard below.
    QCOMPARE(run.status, crashes ? QProcess::CrashExit : QProcess::NormalExit);
    if (!crashes)
        QCOMPARE(run.exitCode, exitCode);
    const QStringList lines = outputLines(run.output);
    // On failure the message shows the actual line count.
    QVERIFY2(lines.size() >= minLines, qPrintable(QString::number(lines.size())));
    if (minLines == 0)
        QCOMPARE(run.output, QByteArray());
    // Every failing row must print a line starting with "Error: "; crash rows have 0 here and skip
    // this check.
    if (exitCode == 1)
        QVERIFY(run.output.contains("Error: "));

    QFile image(f.world.firmwarePath());
    QVERIFY(image.open(QIODevice::ReadOnly));
    const QByteArray written = image.readAll();
    if (flash == QLatin1String("image"))
        QCOMPARE(f.world.flashContents(), written);
    else if (flash == QLatin1String("half"))
        QCOMPARE(f.world.flashContents(), written.left(written.size() / 2));
    else
        QVERIFY(!QFile::exists(f.world.flashPath()));

    // Rows that boot wait up to 10 s for App mode; all others must still be in DFU at once.
    if (boots)
        QVERIFY(f.box->waitForMode(BoxMode::App, 10000));
    else
        QCOMPARE(f.box->mode(), BoxMode::Dfu);
}

void ProgrammerStandInTest::hangingProgrammerIsItselfTheSleeper_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("lastOutput");
    QTest::newRow("hang") << "hang" << QByteArray();
    // In stall mode the output must stop right after a 40% redraw, the bar left mid-line.
    QTest::newRow("stall mid-download") << "stall" << QByteArray(" 40%\r");
}

void ProgrammerStandInTest::hangingProgrammerIsItselfTheSleeper()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, lastOutput);
    ProgrammerFixture f;
    f.box->enterDfu();
    f.world.setToolMode(QStringLiteral("programmer"), mode);

    // QProcess is used directly rather than runTool because the test must inspect the child while
    // it runs and then kill it.
    QProcess process;
    process.setProcessEnvironment(f.world.processEnvironment());
    // Merged channels let readAll below see everything the child printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(f.world.programmerPath(), programArgs(f.world.firmwarePath()));
    QVERIFY(process.waitForStarted());
    // The script replaces itself with the sleeper: killing it leaves nothing
    // behind that could keep the output pipe open.
    QTRY_COMPARE_WITH_TIMEOUT(QFile(QStringLiteral("/proc/%1/comm").arg(process.processId())).open(QIODevice::ReadOnly)
                                  ? [&] {
                                        // Reads the running process's name from /proc (Linux
                                        // only); the surrounding conditional yields an empty value
                                        // while the file cannot be opened, and QTRY polls for up
                                        // to 3000 ms until the name is "sleep", meaning the same
                                        // pid now runs the sleeper.
                                        QFile comm(QStringLiteral("/proc/%1/comm").arg(process.processId()));
                                        comm.open(QIODevice::ReadOnly);
                                        return comm.readAll().trimmed();
                                    }()
                                  : QByteArray(),
                              QByteArray("sleep"), 3000);
    // After 100 ms the child must still be running.
    QVERIFY(!process.waitForFinished(100));
    const QByteArray output = process.readAll();
    QVERIFY2(output.endsWith(lastOutput), output.right(40).constData());
    process.kill();
    // Once killed, the child must end within 2 s and leave nothing further to read.
    QVERIFY(process.waitForFinished(2000));
    QVERIFY(process.atEnd() || process.readAll().isEmpty());
}

void ProgrammerStandInTest::otherCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each row below is refused with "Wrong parameters": missing -v, a port other than USB1, no -c
    // at all, an address without 0x, and an empty command line.
    QTest::newRow("no verify") << QStringList{"-c", "port=USB1", "-e", "all", "-w", "image.bin", "0x08000000"};
    QTest::newRow("other port") << QStringList{"-c", "port=SWD", "-rst"};
    QTest::newRow("no connect") << QStringList{"-g", "0x08000000"};
    QTest::newRow("address not hex") << QStringList{"-c", "port=USB1", "-g", "08000000"};
    QTest::newRow("nothing") << QStringList{};
}

void ProgrammerStandInTest::otherCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    ProgrammerFixture f;
    f.box->enterDfu();
    const ToolRun run = f.run(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.output.contains("Error: Wrong parameters"));
    // A refused command line must not move the box out of DFU mode.
    QCOMPARE(f.box->mode(), BoxMode::Dfu);
}

QTEST_GUILESS_MAIN(ProgrammerStandInTest)
#include "tst_sim_programmer_standin.moc"
