// The elevated program's PowerShell loads modules only from the folders that come with Windows (and with
// PowerShell 7 itself): a module planted in the user's Documents never supplies Get-PnpDevice. The
// variable is set for that child alone.
#include "dfu/dfu_test_support.h"
#include "host/paths.h"
#include "host/windows_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

class TestToolEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windows_powershell_sees_the_system_modules_only() {
        auto world = make_world();
        QVERIFY(world);
        const ToolCommand command = powershell_dfu_presence_command();
        const QString system_modules = join_path(world->systemRoot(), QStringLiteral("System32\\WindowsPowerShell\\v1.0\\Modules"));
        QCOMPARE(command.environment, (ToolEnvironment{{QStringLiteral("PSModulePath"), system_modules}}));
    }

    void powershell_7_sees_its_own_and_the_system_modules() {
        auto world = make_world();
        QVERIFY(world);
        QVERIFY(world->removeTool(QStringLiteral("powershell")));
        QVERIFY(world->restoreTool(QStringLiteral("pwsh")));
        const ToolCommand command = powershell_dfu_presence_command();
        QVERIFY(command.program);
        const QString own = join_path(QFileInfo(*command.program).absolutePath(), QStringLiteral("Modules"));
        const QString system_modules = join_path(world->systemRoot(), QStringLiteral("System32\\WindowsPowerShell\\v1.0\\Modules"));
        QCOMPARE(command.environment,
                 (ToolEnvironment{{QStringLiteral("PSModulePath"), own + QLatin1Char(';') + system_modules}}));
    }

    void the_variables_reach_the_child_alone() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("print-module-path"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s|%s\\n' \"$PSModulePath\" \"$ORVI_UNTOUCHED\"\n");
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        qputenv("PSModulePath", "C:\\Users\\someone\\Documents\\WindowsPowerShell\\Modules");
        qputenv("ORVI_UNTOUCHED", "kept");

        const ToolResult result =
            run_tool(script, {}, 20.0, {}, {{QStringLiteral("PSModulePath"), QStringLiteral("C:\\Windows\\Modules")}});
        QVERIFY2(result.ok(), qPrintable(result.error_text));
        QCOMPARE(result.output, QStringLiteral("C:\\Windows\\Modules|kept\n"));
        QCOMPARE(qgetenv("PSModulePath"), QByteArray("C:\\Users\\someone\\Documents\\WindowsPowerShell\\Modules"));
        qunsetenv("PSModulePath");
        qunsetenv("ORVI_UNTOUCHED");
    }
};

QTEST_GUILESS_MAIN(TestToolEnvironment)
#include "test_tool_environment.moc"
