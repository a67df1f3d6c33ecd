// Where tools are found: system tools only below the system folder (never PATH or the current folder),
// PowerShell 5 before 7, and the shipped programmer before an installed one.
#include "host/paths.h"
#include "support/test_platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;

namespace {

// Creates any missing parent folders and an empty file at `path`, then returns the path with
// native separators so it compares equal to what the lookup functions return.
QString touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return QDir::toNativeSeparators(path);
}

}  // namespace

// Each test function runs against a fresh test platform installed by init(); the lookup functions
// under test read the environment map of whatever platform set_platform last received.
class TestToolPaths : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Non-owning pointer to the platform whose ownership init() hands to set_platform; tests use
    // it to edit the environment that system_tool and powershell_exe see.
    test::TestPlatform* platform_ = nullptr;

private Q_SLOTS:
    // Qt Test calls init() before every test function and every data row. Emptying the temporary
    // folder keeps files touched by one row, such as a System32 tool, from making a later
    // "missing" row find something.
    void init() {
        QDir(tmp_.path()).removeRecursively();
        QDir().mkpath(tmp_.path());
        // The platform's test environment is rooted at tmp/sim, which is why the
        // shipped-programmer test places its files below sim/resources.
        auto platform = test::TestPlatform::with_test_environment(tmp_.filePath("sim"));
        platform_ = platform.get();
        set_platform(std::move(platform));
    }

    void system_tool_resolution_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("present");  // files created below SystemRoot
        QTest::addColumn<QString>("expected");     // relative to SystemRoot, empty = missing
        // A tool is looked for directly below SystemRoot\System32 when that is the only copy
        // present.
        QTest::newRow("System32") << "pnputil" << QStringList{"System32/pnputil.exe"} << "System32/pnputil.exe";
        // With both copies present, Sysnative wins over System32.
        QTest::newRow("Sysnative first")
            << "pnputil" << QStringList{"Sysnative/pnputil.exe", "System32/pnputil.exe"} << "Sysnative/pnputil.exe";
        QTest::newRow("wmic below wbem") << "wmic" << QStringList{"System32/wbem/WMIC.exe"} << "System32/wbem/WMIC.exe";
        // Only pnputil exists, so wmic resolves to nothing: a missing tool never falls back to
        // another tool's file.
        QTest::newRow("wmic missing") << "wmic" << QStringList{"System32/pnputil.exe"} << "";
        QTest::newRow("powershell") << "powershell"
                                    << QStringList{"System32/WindowsPowerShell/v1.0/powershell.exe"}
                                    << "System32/WindowsPowerShell/v1.0/powershell.exe";
        // A full file name with no special entry is still looked up in System32 and nowhere else.
        QTest::newRow("name not in the table") << "driverquery.exe" << QStringList{"System32/driverquery.exe"}
                                               << "System32/driverquery.exe";
    }
    void system_tool_resolution() {
        QFETCH(QString, tool);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        const QString root = tmp_.filePath("Windows");
        platform_->environment[QStringLiteral("SystemRoot")] = root;
        // Only the files named in the row exist, so each row decides exactly which candidates the
        // lookup can find.
        for (const QString& rel : present) touch(QDir(root).filePath(rel));
        const auto found = system_tool(tool);
        if (expected.isEmpty()) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            // Both sides use native separators, so the comparison holds on any host separator
            // style.
            QCOMPARE(*found, QDir::toNativeSeparators(QDir(root).filePath(expected)));
        }
    }

    // SystemRoot points at an empty folder, while PATH and the current folder both hold a
    // pnputil.exe; a result here could only come from PATH or the current folder.
    void a_planted_tool_in_path_or_the_current_folder_is_never_used() {
        platform_->environment[QStringLiteral("SystemRoot")] = tmp_.filePath("Windows");
        const QString planted_dir = tmp_.filePath("planted");
        touch(QDir(planted_dir).filePath("pnputil.exe"));
        platform_->environment[QStringLiteral("PATH")] = planted_dir;
        const QString before = QDir::currentPath();
        QDir::setCurrent(planted_dir);
        const auto found = system_tool(QStringLiteral("pnputil"));
        // The current folder is restored before the check, because a failing QVERIFY returns at
        // once and would leave the process in the planted folder.
        QDir::setCurrent(before);
        QVERIFY(!found);
    }

    void system_root_unset_means_c_windows() {
        platform_->environment.remove(QStringLiteral("SystemRoot"));
        // Nothing exists at C:\Windows here, so the tool is missing, and nothing else was searched.
        QVERIFY(!system_tool(QStringLiteral("pnputil")));
        // Shows how the fallback root is joined: mixed separators come out in native form.
        QCOMPARE(join_path(QStringLiteral("C:\\Windows"), QStringLiteral("System32\\pnputil.exe")),
                 QDir::toNativeSeparators(QStringLiteral("C:/Windows/System32/pnputil.exe")));
    }

    void powershell_prefers_windows_powershell_then_pwsh7() {
        const QString root = tmp_.filePath("Windows");
        const QString program_files = tmp_.filePath("Program Files");
        platform_->environment[QStringLiteral("SystemRoot")] = root;
        platform_->environment[QStringLiteral("ProgramFiles")] = program_files;
        // Neither PowerShell is installed yet, so the result is empty; then pwsh 7 alone is found,
        // and once PowerShell 5 also exists it takes precedence.
        QVERIFY(!powershell_exe());
        const QString pwsh = touch(QDir(program_files).filePath("PowerShell/7/pwsh.exe"));
        QCOMPARE(powershell_exe(), std::optional<QString>(pwsh));
        const QString ps5 = touch(QDir(root).filePath("System32/WindowsPowerShell/v1.0/powershell.exe"));
        QCOMPARE(powershell_exe(), std::optional<QString>(ps5));
    }

    void shipped_programmer_and_firmware_come_from_the_resource_folder() {
        // Before the resource files exist both lookups return an empty QString rather than a
        // guess.
        QCOMPARE(find_cube_cli(), QString());
        QCOMPARE(find_bundled_fw(), QString());
        const QString cli = touch(tmp_.filePath("sim/resources/stm32cube/bin/STM32_Programmer_CLI.exe"));
        const QString image = touch(tmp_.filePath("sim/resources/firmware/Norlem_latest.bin"));
        QCOMPARE(find_cube_cli(), cli);
        QCOMPARE(find_bundled_fw(), image);
    }
};

QTEST_GUILESS_MAIN(TestToolPaths)
#include "test_tool_paths.moc"
