// The simulated host's layout, as SimWorld and the demo's shell script make it.

#include "sim_test_support.h"
#include "simulator/box_options.h"
#include "simulator/sim_world.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi::sim;
using namespace orvi::sim::test;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison it
// feeds instead of aborting the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects every file (hidden ones included), then every directory with a trailing slash so that
// empty directories count too. All paths are relative to `root`, and the list is sorted, so two
// trees compare by their names alone, whatever order the iterators walk them in.
QStringList relativeFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    QDirIterator dirs(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        files << QDir(root).relativeFilePath(dirs.next()) + QLatin1Char('/');
    files.sort();
    return files;
}

// Checks a world's layout below `root`: the firmware image and its manifest, the executable tools,
// the DFU driver files and the box request folder.
void verifyLayout(const QString &root)
{
    const QString image = root + QStringLiteral("/resources/firmware/Norlem_latest.bin");
    const QByteArray bytes = readFile(image);
    QCOMPARE(versionFromImage(bytes), QStringLiteral("0.319"));
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // The manifest is one line: the hex SHA-256 digest, two spaces and the image's file name,
    // ending in CR LF rather than a bare LF.
    QCOMPARE(readFile(image + QStringLiteral(".sha256")), digest + "  Norlem_latest.bin\r\n");

    // Each tool must be a regular file with its executable bit set; the tool's relative path is
    // the failure message.
    for (const char *tool : {"resources/stm32cube/bin/STM32_Programmer_CLI.exe", "windows/System32/pnputil.exe",
                             "windows/System32/cmd.exe", "windows/System32/tasklist.exe",
                             "windows/System32/wbem/WMIC.exe",
                             "windows/System32/WindowsPowerShell/v1.0/powershell.exe"}) {
        const QFileInfo info(root + QLatin1Char('/') + QLatin1String(tool));
        QVERIFY2(info.isFile() && info.isExecutable(), tool);
    }
    const QString driver = root + QStringLiteral("/resources/drivers/DFU_Driver/Driver/");
    QVERIFY(readFile(driver + QStringLiteral("STM32Bootloader.inf")).contains("CatalogFile=STM32Bootloader.cat"));
    QVERIFY(QFileInfo(driver + QStringLiteral("STM32Bootloader.cat")).size() > 0);
    QVERIFY(QFileInfo(driver + QStringLiteral("amd64")).isDir());
    QVERIFY(QFileInfo(root + QStringLiteral("/box/requests")).isDir());
}

} // namespace

class SimWorldTest : public QObject
{
    Q_OBJECT

private slots:
    void layoutIsThePackagesLayout();
    void environmentPointsInsideTheWorld();
    void firmwareCanBeReplacedWithOrWithoutManifest();
    void demoScriptMakesTheSameLayout();
    void worldIsRemovedWithItsBoxes();
};

void SimWorldTest::layoutIsThePackagesLayout()
{
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    verifyLayout(world.root());
    QCOMPARE(world.firmwarePath(), world.root() + QStringLiteral("/resources/firmware/Norlem_latest.bin"));
    QCOMPARE(world.programmerPath(), world.root() + QStringLiteral("/resources/stm32cube/bin/STM32_Programmer_CLI.exe"));
    QCOMPARE(world.toolPath(QStringLiteral("wmic")), world.systemRoot() + QStringLiteral("/System32/wbem/WMIC.exe"));
    QVERIFY(world.toolPath(QStringLiteral("nonsense")).isEmpty());
}

void SimWorldTest::environmentPointsInsideTheWorld()
{
    SimWorld world;
    const QProcessEnvironment environment = world.processEnvironment();
    QStringList names;
    // Each variable must name an existing directory under the world's root and have the same value
    // in processEnvironment().
    for (const auto &[name, value] : world.env()) {
        names << name;
        QVERIFY2(value.startsWith(world.root()), qPrintable(name));
        QVERIFY(QFileInfo(value).isDir());
        QCOMPARE(environment.value(name), value);
    }
    // QStringList comparison is ordered, so env() must yield exactly these seven names in this
    // order.
    QCOMPARE(names, (QStringList{"ORVI_SIM_DIR", "SystemRoot", "PROGRAMDATA", "LOCALAPPDATA", "APPDATA", "TEMP",
                                 "ProgramFiles"}));
    QVERIFY(!qEnvironmentVariableIsSet("ORVI_SIM_DIR"));  // nothing global until asked
}

void SimWorldTest::firmwareCanBeReplacedWithOrWithoutManifest()
{
    SimWorld world;
    const QByteArray image = SimWorld::makeImage(QStringLiteral("0.320"), 2048);
    QCOMPARE(image.size(), 2048);
    QCOMPARE(SimWorld::makeImage(QStringLiteral("0.320"), 2048), image);  // deterministic
    QVERIFY(world.writeFirmware(image));
    QCOMPARE(readFile(world.firmwarePath()), image);
    // After a write, the manifest starts with the digest of the new image.
    QVERIFY(readFile(world.manifestPath()).startsWith(
        QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    // With `false`, the image is written and any manifest left by the previous write must be gone.
    QVERIFY(world.writeFirmware(image, false));
    QVERIFY(!QFile::exists(world.manifestPath()));
}

void SimWorldTest::demoScriptMakesTheSameLayout()
{
    SimWorld world;
    QTemporaryDir target;
    QVERIFY(target.isValid());
    // Runs the demo script on an empty temporary directory with the process's own environment. It
    // must exit with 0 and print an export line naming that directory in single quotes.
    const ToolRun run = runTool(QStringLiteral(ORVI_SIM_MAKE_WORLD_SCRIPT), {target.path()},
                                QProcessEnvironment::systemEnvironment());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains("export ORVI_SIM_DIR='" + target.path().toUtf8() + "'"));
    verifyLayout(target.path());
    // The script and SimWorld must create the same files and directories, compared by relative
    // path.
    QCOMPARE(relativeFiles(target.path()), relativeFiles(world.root()));
}

void SimWorldTest::worldIsRemovedWithItsBoxes()
{
    QString root;
    QString portPath;
    {
        SimWorld world;
        root = world.root();
        BoxOptions second;
        second.device = QStringLiteral("COM8");
        // The first box takes default options; the second is given the device COM8.
        world.addBox();
        world.addBox(second);
        QCOMPARE(world.boxCount(), 2);
        QVERIFY(world.box(1).isRunning());
        portPath = world.box(0).portPath();
        QVERIFY(QFile::exists(portPath));
    }
    // Once the world's scope ends, its root directory must no longer exist.
    QVERIFY(!QFileInfo::exists(root));
}

QTEST_GUILESS_MAIN(SimWorldTest)
#include "tst_sim_world.moc"
