// The Windows tool stand-ins run as real child processes; their answers follow the box emulator.

#include "sim_test_support.h"
#include "simulator/box_emulator.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace orvi::sim;
using namespace orvi::sim::test;

namespace {

const QString kPresenceScript = QStringLiteral(
    "if (Get-PnpDevice -InstanceId 'USB\\VID_0483&PID_DF11*' -PresentOnly -ErrorAction SilentlyContinue) "
    "{ exit 0 } else { exit 1 }");
// Same check, but a hit also prints ORVI-DFU-PRESENT, which powershellPresenceScript expects
// followed by CR LF.
const QString kMarkerScript = QStringLiteral(
    "if (Get-PnpDevice -InstanceId 'USB\\VID_0483&PID_DF11*' -PresentOnly -ErrorAction SilentlyContinue) "
    "{ Write-Output 'ORVI-DFU-PRESENT'; exit 0 } else { exit 1 }");

// The expected powershell log line is this list joined by spaces, so the script's own spaces
// appear in the log unquoted.
QStringList powershellArgs(const QString &script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
            QStringLiteral("Bypass"), QStringLiteral("-Command"), script};
}

// The command line each tool answers in its normal mode; any other name, "cmd" and "programmer"
// included, gets "/c ver", which for removedToolCannotStart only matters in that it lets the start
// be tried.
QStringList normalArgs(const QString &tool)
{
    if (tool == QLatin1String("pnputil"))
        return {QStringLiteral("/enum-devices"), QStringLiteral("/connected")};
    if (tool == QLatin1String("powershell"))
        return powershellArgs(kPresenceScript);
    if (tool == QLatin1String("wmic"))
        return {QStringLiteral("path"), QStringLiteral("Win32_USBControllerDevice"), QStringLiteral("get"),
                QStringLiteral("Dependent")};
    if (tool == QLatin1String("tasklist"))
        return {QStringLiteral("/FO"), QStringLiteral("CSV"), QStringLiteral("/NH")};
    return {QStringLiteral("/c"), QStringLiteral("ver")};
}

// Output with CR LF turned into LF, split into blank-line separated entries.
QStringList entries(const QByteArray &output)
{
    // Example: "A\r\n\r\nB\r\n" becomes "A\n\nB\n", splits into "A" and "B\n", and trims to "A"
    // and "B".
    QString text = QString::fromLatin1(output);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList parts = text.split(QLatin1String("\n\n"), Qt::SkipEmptyParts);
    for (QString &part : parts)
        part = part.trimmed();
    // A run of three or more line ends leaves parts holding only whitespace; trimming turns them
    // empty and this drops them.
    parts.removeAll(QString());
    return parts;
}

// Returns false for any LF not preceded by CR, an LF at offset 0 included, and for output not
// ending in CR LF, so empty output fails; a lone CR is not rejected, which lets wmic's CR CR LF
// endings pass.
bool everyLineEndsWithCrLf(const QByteArray &output)
{
    for (qsizetype i = 0; i < output.size(); ++i) {
        if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r'))
            return false;
    }
    return output.endsWith("\r\n");
}

class WindowsFixture
{
public:
    // driver sets whether the box's DFU driver is bound from the start; driver-installation tests
    // pass false so the binding can be observed.
    explicit WindowsFixture(bool driver = true)
    {
        BoxOptions options;
        options.dfuDriverInstalled = driver;
        options.dfuAppearDelayMs = 0;
        box = &world.addBox(options);
    }
    ToolRun run(const QString &tool, const QStringList &arguments, const QString &workingDir = {},
                int timeoutMs = 10000) const
    {
        return runTool(world.toolPath(tool), arguments, world.processEnvironment(), workingDir, timeoutMs);
    }

    SimWorld world;
    BoxEmulator *box = nullptr;
};

} // namespace

class WindowsStandInsTest : public QObject
{
    Q_OBJECT

private slots:
    void pnputilListsTheBoxAsItIs_data();
    void pnputilListsTheBoxAsItIs();
    void oldPnputilHasNoEnumeration_data();
    void oldPnputilHasNoEnumeration();
    void driverStoreListsStmDrivers_data();
    void driverStoreListsStmDrivers();
    void driverInstallationFollowsMode_data();
    void driverInstallationFollowsMode();
    void driverInstallationNeedsTheInf();
    void powershellPresenceScript_data();
    void powershellPresenceScript();
    void powershellImportsItsModuleAsPowerShellDoes_data();
    void powershellImportsItsModuleAsPowerShellDoes();
    void wmicListsUsbDependents_data();
    void wmicListsUsbDependents();
    void tasklistPrintsQuotedCsv_data();
    void tasklistPrintsQuotedCsv();
    void cmdVerPrintsTheWindowsVersion();
    void everyToolFailsAndHangsOnRequest_data();
    void everyToolFailsAndHangsOnRequest();
    void removedToolCannotStart_data();
    void removedToolCannotStart();
    void pwshStandsInForPowerShell7();
};

void WindowsStandInsTest::pnputilListsTheBoxAsItIs_data()
{
    QTest::addColumn<QString>("boxMode");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<bool>("comPort");
    QTest::addColumn<bool>("dfu");
    QTest::addColumn<bool>("problem");
    QTest::newRow("application") << "app" << true << "" << true << false << false;
    QTest::newRow("DFU with driver") << "dfu" << true << "" << false << true << false;
    QTest::newRow("DFU without driver") << "dfu" << false << "" << false << true << true;
    QTest::newRow("unplugged") << "gone" << true << "" << false << false << false;
    // In blind mode pnputil lists no box entry although the box is in DFU.
    QTest::newRow("blind to the box") << "dfu" << true << "blind" << false << false << false;
}

void WindowsStandInsTest::pnputilListsTheBoxAsItIs()
{
    QFETCH(QString, boxMode);
    QFETCH(bool, driver);
    QFETCH(QString, toolMode);
    QFETCH(bool, comPort);
    QFETCH(bool, dfu);
    QFETCH(bool, problem);
    WindowsFixture f(driver);
    if (boxMode == QLatin1String("dfu"))
        f.box->enterDfu();
    else if (boxMode == QLatin1String("gone"))
        f.box->unplug();
    f.world.setToolMode(QStringLiteral("pnputil"), toolMode);

    const ToolRun run = f.run(QStringLiteral("pnputil"), normalArgs(QStringLiteral("pnputil")));
    // pnputil succeeds whatever the box does, even unplugged or blind.
    QCOMPARE(run.exitCode, 0);
    QVERIFY(everyLineEndsWithCrLf(run.output));
    const QStringList found = entries(run.output);
    QVERIFY(found.size() >= 5);  // title plus unrelated devices at least
    // Returns the first entry containing the text, ignoring case, or an empty string, so emptiness
    // means no such entry.
    const auto entryWith = [&](const QString &text) {
        for (const QString &entry : found) {
            if (entry.contains(text, Qt::CaseInsensitive))
                return entry;
        }
        return QString();
    };
    // The trailing backslash requires an instance ID that goes on past the product ID, so only a
    // full device entry counts.
    QCOMPARE(!entryWith(QStringLiteral("USB\\VID_0483&PID_5740\\")).isEmpty(), comPort);
    if (comPort) {
        QVERIFY(entryWith(QStringLiteral("PID_5740")).contains(QLatin1String("STMicroelectronics Virtual COM Port")));
    }
    const QString dfuEntry = entryWith(QStringLiteral("VID_0483&PID_DF11"));
    QCOMPARE(!dfuEntry.isEmpty(), dfu);
    // contains on an empty entry is false, so a row can expect a problem code only when it also
    // expects a DFU entry.
    QCOMPARE(dfuEntry.contains(QLatin1String("CM_PROB_FAILED_INSTALL")), problem);
    // Unrelated devices are listed whatever the box does, one of them not on USB.
    QVERIFY(!entryWith(QStringLiteral("USB\\ROOT_HUB30")).isEmpty());
    QVERIFY(!entryWith(QStringLiteral("HID\\VID_046D")).isEmpty());
    // Exactly one log line, the arguments joined by spaces.
    QCOMPARE(f.world.toolLog(QStringLiteral("pnputil")), QStringList{QStringLiteral("/enum-devices /connected")});
}

void WindowsStandInsTest::oldPnputilHasNoEnumeration_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("devices") << normalArgs(QStringLiteral("pnputil"));
    QTest::newRow("drivers") << QStringList{QStringLiteral("/enum-drivers")};
}

void WindowsStandInsTest::oldPnputilHasNoEnumeration()
{
    QFETCH(QStringList, arguments);
    WindowsFixture f;
    // In old mode pnputil knows neither enumeration and answers with its usage text and a non-zero
    // exit.
    f.world.setToolMode(QStringLiteral("pnputil"), QStringLiteral("old"));
    const ToolRun run = f.run(QStringLiteral("pnputil"), arguments);
    QVERIFY(run.exitCode != 0);
    QVERIFY(run.output.contains("Usage:"));
}

void WindowsStandInsTest::driverStoreListsStmDrivers_data()
{
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<int>("stmEntries");
    QTest::newRow("maker drivers, DFU driver bound") << "" << true << 2;
    QTest::newRow("maker drivers, no DFU driver") << "" << false << 1;
    // no-stm-drivers removes the STM entries even though the DFU driver is bound.
    QTest::newRow("no maker drivers") << "no-stm-drivers" << true << 0;
}

void WindowsStandInsTest::driverStoreListsStmDrivers()
{
    QFETCH(QString, toolMode);
    QFETCH(bool, driver);
    QFETCH(int, stmEntries);
    WindowsFixture f(driver);
    f.world.setToolMode(QStringLiteral("pnputil"), toolMode);
    const ToolRun run = f.run(QStringLiteral("pnputil"), {QStringLiteral("/enum-drivers")});
    QCOMPARE(run.exitCode, 0);
    int stm = 0;
    int published = 0;
    for (const QString &entry : entries(run.output)) {
        // A bool adds 0 or 1, so these count entries: those starting with "Published Name:" and
        // those mentioning stm anywhere, in any case.
        published += entry.startsWith(QLatin1String("Published Name:"));
        stm += entry.contains(QLatin1String("stm"), Qt::CaseInsensitive);
    }
    QCOMPARE(stm, stmEntries);
    // Besides the STM drivers there must be at least two more published entries than STM ones.
    QVERIFY(published >= stmEntries + 2);
}

void WindowsStandInsTest::driverInstallationFollowsMode_data()
{
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<bool>("legacySyntax");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("bound");
    QTest::newRow("modern") << "" << false << 0 << true;
    QTest::newRow("legacy") << "" << true << 0 << true;
    // 3010 as seen through a Unix exit status, which keeps its low byte only.
    QTest::newRow("restart needed") << "3010" << false << (3010 & 0xff) << true;
    QTest::newRow("fail: modern") << "fail" << false << 1 << false;
    QTest::newRow("fail: legacy") << "fail" << true << 1 << false;
    // In modern-fail-legacy-ok mode only the /add-driver form fails; the -i -a form binds the
    // driver.
    QTest::newRow("modern fails") << "modern-fail-legacy-ok" << false << 1 << false;
    QTest::newRow("legacy works") << "modern-fail-legacy-ok" << true << 0 << true;
    QTest::newRow("both fail: modern") << "both-fail" << false << 1 << false;
    QTest::newRow("both fail: legacy") << "both-fail" << true << 1 << false;
    // Old mode refuses the modern syntax but accepts the legacy one.
    QTest::newRow("old Windows: modern") << "old" << false << 1 << false;
    QTest::newRow("old Windows: legacy") << "old" << true << 0 << true;
}

void WindowsStandInsTest::driverInstallationFollowsMode()
{
    QFETCH(QString, toolMode);
    QFETCH(bool, legacySyntax);
    QFETCH(int, exitCode);
    QFETCH(bool, bound);
    // Starting without a driver and in DFU mode makes a successful binding observable through the
    // box.
    WindowsFixture f(false);
    f.box->enterDfu();
    f.world.setToolMode(QStringLiteral("pnputil"), toolMode);
    const QString inf = f.world.driverDir() + QStringLiteral("/STM32Bootloader.inf");
    // The legacy form is -i -a INF; the modern one is /add-driver INF /install.
    const QStringList arguments = legacySyntax ? QStringList{QStringLiteral("-i"), QStringLiteral("-a"), inf}
                                               : QStringList{QStringLiteral("/add-driver"), inf,
                                                             QStringLiteral("/install")};

    const ToolRun run = f.run(QStringLiteral("pnputil"), arguments, f.world.driverDir());
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(f.world.toolWorkingDir(QStringLiteral("pnputil")), f.world.driverDir());
    if (bound) {
        // Binding is polled for up to 10 s rather than checked when the tool exits.
        QTRY_VERIFY_WITH_TIMEOUT(f.box->dfuDriverInstalled(), 10000);
        // The emulator sets its flag first and writes its state file after it: wait for the file too.
        QTRY_VERIFY_WITH_TIMEOUT(simfiles::readState(f.world.root()).driver, 10000);
    } else {
        // A failed installation drops no request, so nothing can bind the driver later.
        QVERIFY(QDir(simfiles::requestsDir(f.world.root())).isEmpty());
        QVERIFY(!f.box->dfuDriverInstalled());
    }
}

// A missing INF gives exit code 2, a "cannot find the file" message and no request in the requests
// folder.
void WindowsStandInsTest::driverInstallationNeedsTheInf()
{
    WindowsFixture f(false);
    const ToolRun run = f.run(QStringLiteral("pnputil"),
                              {QStringLiteral("/add-driver"), f.world.root() + QStringLiteral("/missing.inf"),
                               QStringLiteral("/install")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.output.contains("cannot find the file"));
    QVERIFY(QDir(simfiles::requestsDir(f.world.root())).isEmpty());
}

void WindowsStandInsTest::powershellPresenceScript_data()
{
    QTest::addColumn<QString>("boxMode");
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("DFU present") << "dfu" << "" << kPresenceScript << 0;
    QTest::newRow("application only") << "app" << "" << kPresenceScript << 1;
    QTest::newRow("unplugged") << "gone" << "" << kPresenceScript << 1;
    QTest::newRow("blind") << "dfu" << "blind" << kPresenceScript << 1;
    QTest::newRow("script error") << "dfu" << "fail" << kPresenceScript << 1;
    // broken exits 2, unlike the other failures which exit 1.
    QTest::newRow("PowerShell broken") << "dfu" << "broken" << kPresenceScript << 2;
    // Lower-casing the pattern still finds the device: the match ignores case.
    QTest::newRow("pattern in lower case") << "dfu" << ""
                                           << QString(kPresenceScript).replace(QLatin1String("USB\\VID_0483&PID_DF11"),
                                                                               QLatin1String("usb\\vid_0483&pid_df11"))
                                           << 0;
    QTest::newRow("pattern without backslash") << "dfu" << ""
                                               << QString(kPresenceScript).replace(QLatin1String("USB\\VID"),
                                                                                   QLatin1String("USBVID"))
                                               << 1;
    QTest::newRow("pattern without wildcard") << "dfu" << ""
                                              << QString(kPresenceScript).remove(QLatin1Char('*')) << 1;
    // The program's script prints a marker when it finds the device; the stub (Wine's powershell.exe
    // exits 0 for anything) prints nothing whatever it is given.
    QTest::newRow("marker script, DFU present") << "dfu" << "" << kMarkerScript << 0;
    QTest::newRow("marker script, application only") << "app" << "" << kMarkerScript << 1;
    // In stub mode powershell exits 0 even with no DFU device present.
    QTest::newRow("stub, application only") << "app" << "stub" << kMarkerScript << 0;
    QTest::newRow("application pattern") << "app" << ""
                                         << QString(kPresenceScript).replace(QLatin1String("DF11"),
                                                                             QLatin1String("5740"))
                                         << 0;
}

void WindowsStandInsTest::powershellPresenceScript()
{
    QFETCH(QString, boxMode);
    QFETCH(QString, toolMode);
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    WindowsFixture f;
    if (boxMode == QLatin1String("dfu"))
        f.box->enterDfu();
    else if (boxMode == QLatin1String("gone"))
        f.box->unplug();
    f.world.setToolMode(QStringLiteral("powershell"), toolMode);
    const ToolRun run = f.run(QStringLiteral("powershell"), powershellArgs(script));
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // The marker line appears exactly when the script asks for it and the device was found.
    const bool marker = script.contains(QLatin1String("ORVI-DFU-PRESENT")) && exitCode == 0 && toolMode.isEmpty();
    QCOMPARE(run.output.contains("ORVI-DFU-PRESENT\r\n"), marker);
    // One log line: the arguments exactly as passed, joined by spaces.
    QCOMPARE(f.world.toolLog(QStringLiteral("powershell")), QStringList{powershellArgs(script).join(QLatin1Char(' '))});
}

void WindowsStandInsTest::powershellImportsItsModuleAsPowerShellDoes_data()
{
    // {modules}: the sim's Windows PowerShell module folder; {elsewhere}: a folder without the module.
    QTest::addColumn<QString>("import");
    QTest::addColumn<QString>("moduleFolders");  // PSModulePath
    // With the box in DFU mode, 0 means the presence script after the import ran and found it.
    QTest::addColumn<int>("exitCode");            // the box is in DFU mode: 0 when the presence script runs
    QTest::addColumn<bool>("notLoaded");          // PowerShell's "was not loaded" error is printed
    // "; " joins the import to the presence script, which runs only if the import does not stop
    // the command.
    QTest::newRow("by its path") << "Import-Module -Name '{modules}/PnpDevice' -ErrorAction Stop; " << "" << 0 << false;
    QTest::newRow("by a wrong path, stopping") << "Import-Module -Name '{elsewhere}/PnpDevice' -ErrorAction Stop; " << ""
                                               << 1 << true;
    // Without -ErrorAction Stop the failed import prints its error and the presence script still
    // runs, giving exit 0.
    QTest::newRow("by a wrong path, going on") << "Import-Module -Name '{elsewhere}/PnpDevice'; " << "" << 0 << true;
    // The modules folder itself holds no manifest, so importing it by path fails.
    QTest::newRow("by a path to a folder without a manifest") << "Import-Module -Name '{modules}' -ErrorAction Stop; "
                                                              << "" << 1 << true;
    // PSModulePath is searched folder by folder, so the module is found in the second entry after
    // the first lacks it.
    QTest::newRow("by name, found in the module path") << "Import-Module PnpDevice -ErrorAction Stop; "
                                                       << "{elsewhere};{modules}" << 0 << false;
    QTest::newRow("by name, not in the module path") << "Import-Module PnpDevice -ErrorAction Stop; " << "{elsewhere}" << 1
                                                     << true;
}

void WindowsStandInsTest::powershellImportsItsModuleAsPowerShellDoes()
{
    QFETCH(QString, import);
    QFETCH(QString, moduleFolders);
    QFETCH(int, exitCode);
    QFETCH(bool, notLoaded);
    WindowsFixture f;
    f.box->enterDfu();
    // The folder that holds the module's folder, so '{modules}/PnpDevice' names the module folder
    // itself.
    const QString modules = QFileInfo(f.world.pnpDeviceModuleDir()).absolutePath();
    // root/Temp is used as a folder that does not hold the module.
    const QString elsewhere = f.world.root() + QStringLiteral("/Temp");
    // text is taken by value, so the replacements change a copy and the data row's text stays as
    // it was.
    const auto place = [&](QString text) {
        return text.replace(QLatin1String("{modules}"), modules).replace(QLatin1String("{elsewhere}"), elsewhere);
    };
    QProcessEnvironment environment = f.world.processEnvironment();
    // The path rows set PSModulePath to an empty string; the name rows list folders separated by
    // semicolons.
    environment.insert(QStringLiteral("PSModulePath"), place(moduleFolders));
    const ToolRun run = runTool(f.world.toolPath(QStringLiteral("powershell")), powershellArgs(place(import) + kPresenceScript),
                                environment);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.output.contains("was not loaded because no valid module file was found in any module directory."),
             notLoaded);
}

void WindowsStandInsTest::wmicListsUsbDependents_data()
{
    QTest::addColumn<QString>("boxMode");
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<bool>("dfu");
    QTest::addColumn<bool>("comPort");
    QTest::newRow("DFU") << "dfu" << "" << true << false;
    QTest::newRow("application") << "app" << "" << false << true;
    QTest::newRow("blind") << "dfu" << "blind" << false << false;
}

void WindowsStandInsTest::wmicListsUsbDependents()
{
    QFETCH(QString, boxMode);
    QFETCH(QString, toolMode);
    QFETCH(bool, dfu);
    QFETCH(bool, comPort);
    WindowsFixture f;
    if (boxMode == QLatin1String("dfu"))
        f.box->enterDfu();
    f.world.setToolMode(QStringLiteral("wmic"), toolMode);
    const ToolRun run = f.run(QStringLiteral("wmic"), normalArgs(QStringLiteral("wmic")));
    QCOMPARE(run.exitCode, 0);
    // Upper-casing makes the checks ignore case.
    const QByteArray upper = run.output.toUpper();
    QCOMPARE(upper.contains("DF11") && upper.contains("0483"), dfu);
    QCOMPARE(upper.contains("VID_0483&PID_5740"), comPort);
    // The C++ literal is USB\\ROOT_HUB30, so wmic's output must carry two backslashes where the
    // instance ID has one.
    QVERIFY(upper.contains("USB\\\\ROOT_HUB30"));
    // The column header "Dependent" comes first.
    QVERIFY(run.output.startsWith("Dependent"));
    QVERIFY(run.output.contains("\r\r\n"));  // WMIC's own line ends

    // Any other WMI class is refused with a non-zero exit.
    const ToolRun wrong = f.run(QStringLiteral("wmic"), {QStringLiteral("path"), QStringLiteral("Win32_USBHub")});
    QVERIFY(wrong.exitCode != 0);
}

void WindowsStandInsTest::tasklistPrintsQuotedCsv_data()
{
    QTest::addColumn<QString>("toolMode");
    QTest::addColumn<QStringList>("stmImages");
    QTest::newRow("nothing related") << "" << QStringList{};
    QTest::newRow("programmer running") << "programmer-running" << QStringList{"STM32_Programmer_CLI.exe"};
    QTest::newRow("STM tools running") << "stm-tools"
                                       << QStringList{"STM32_Programmer_CLI.exe", "STM32CubeProgrammer.exe",
                                                      "ST-LinkUpgrade.exe"};
}

void WindowsStandInsTest::tasklistPrintsQuotedCsv()
{
    QFETCH(QString, toolMode);
    QFETCH(QStringList, stmImages);
    WindowsFixture f;
    f.world.setToolMode(QStringLiteral("tasklist"), toolMode);
    const ToolRun run = f.run(QStringLiteral("tasklist"), normalArgs(QStringLiteral("tasklist")));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(everyLineEndsWithCrLf(run.output));
    QStringList related;
    // Lines split on CR LF; everyLineEndsWithCrLf above has already rejected bare LF.
    const QStringList lines = QString::fromLatin1(run.output).split(QLatin1String("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 5);
    for (const QString &line : lines) {
        // Every line must be one fully quoted CSV record.
        QVERIFY2(line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"')), qPrintable(line));
        // Dropping the outer quotes and splitting on "," must give exactly five fields.
        const QStringList fields = line.mid(1, line.size() - 2).split(QLatin1String("\",\""));
        QCOMPARE(fields.size(), 5);
        bool numeric = false;
        // The second field is the PID column and must parse as an integer.
        fields[1].toInt(&numeric);
        QVERIFY(numeric);
        const QString lower = fields[0].toLower();
        // break adds an image only once, even when its name holds several keywords, as
        // STM32CubeProgrammer.exe does with stm and cube.
        for (const char *keyword : {"stm", "dfu", "tollum", "stlink", "cube", "st-link"}) {
            if (lower.contains(QLatin1String(keyword))) {
                related << fields[0];
                break;
            }
        }
    }
    QCOMPARE(related, stmImages);
}

void WindowsStandInsTest::cmdVerPrintsTheWindowsVersion()
{
    WindowsFixture f;
    const ToolRun run = f.run(QStringLiteral("cmd"), normalArgs(QStringLiteral("cmd")));
    QCOMPARE(run.exitCode, 0);
    // The exact bytes of cmd /c ver, including the blank first line.
    QCOMPARE(run.output, QByteArray("\r\nMicrosoft Windows [Version 10.0.22631.4602]\r\n"));
    const ToolRun other = f.run(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("dir")});
    // Any other /c command is refused with exit 1.
    QCOMPARE(other.exitCode, 1);
}

void WindowsStandInsTest::everyToolFailsAndHangsOnRequest_data()
{
    QTest::addColumn<QString>("tool");
    // The programmer is not in this list; modesMisbehave covers its fail and hang modes.
    for (const char *tool : {"pnputil", "powershell", "wmic", "tasklist", "cmd"})
        QTest::newRow(tool) << QString::fromLatin1(tool);
}

void WindowsStandInsTest::everyToolFailsAndHangsOnRequest()
{
    QFETCH(QString, tool);
    WindowsFixture f;
    f.box->enterDfu();
    const QStringList arguments = normalArgs(tool);
    // A normal run must succeed first, so the failure below comes from the fail mode alone.
    QCOMPARE(f.run(tool, arguments).exitCode, 0);

    f.world.setToolMode(tool, QStringLiteral("fail"));
    const ToolRun failed = f.run(tool, arguments);
    QCOMPARE(failed.status, QProcess::NormalExit);
    QVERIFY(failed.exitCode != 0);
    // A failing tool still prints something.
    QVERIFY(!failed.output.isEmpty());

    f.world.setToolMode(tool, QStringLiteral("hang"));
    // A 300 ms limit is enough to see that the hanging tool started and did not finish.
    const ToolRun hung = f.run(tool, arguments, {}, 300);
    QVERIFY(hung.started);
    QVERIFY(!hung.finished);

    // All three runs are logged, the hanging one included, and the first line is the normal
    // arguments joined by spaces.
    QCOMPARE(f.world.toolLog(tool).size(), 3);
    QCOMPARE(f.world.toolLog(tool).constFirst(), arguments.join(QLatin1Char(' ')));
}

void WindowsStandInsTest::removedToolCannotStart_data()
{
    QTest::addColumn<QString>("tool");
    // Unlike the failure test, this list includes the programmer.
    for (const char *tool : {"programmer", "pnputil", "powershell", "wmic", "tasklist", "cmd"})
        QTest::newRow(tool) << QString::fromLatin1(tool);
}

void WindowsStandInsTest::removedToolCannotStart()
{
    QFETCH(QString, tool);
    WindowsFixture f;
    QVERIFY(QFile::exists(f.world.toolPath(tool)));
    QVERIFY(f.world.removeTool(tool));
    QVERIFY(!QFile::exists(f.world.toolPath(tool)));
    // With the file removed the child cannot even start; after restoreTool it starts again.
    QVERIFY(!f.run(tool, normalArgs(tool)).started);
    QVERIFY(f.world.restoreTool(tool));
    QVERIFY(f.run(tool, normalArgs(tool)).started);
}

void WindowsStandInsTest::pwshStandsInForPowerShell7()
{
    WindowsFixture f;
    f.box->enterDfu();
    // pwsh is not there by default; restoreTool puts it under the ProgramFiles folder of the
    // child's environment.
    QVERIFY(!QFile::exists(f.world.toolPath(QStringLiteral("pwsh"))));
    QVERIFY(f.world.restoreTool(QStringLiteral("pwsh")));
    QCOMPARE(f.world.toolPath(QStringLiteral("pwsh")),
             f.world.processEnvironment().value(QStringLiteral("ProgramFiles")) + QStringLiteral("/PowerShell/7/pwsh.exe"));
    // With the box in DFU mode the presence script succeeds through pwsh, and the run is logged
    // under its own name.
    const ToolRun run = f.run(QStringLiteral("pwsh"), powershellArgs(kPresenceScript));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(f.world.toolLog(QStringLiteral("pwsh")).size(), 1);
}

QTEST_GUILESS_MAIN(WindowsStandInsTest)
#include "tst_sim_windows_standins.moc"
