// The elevated program's children trust nothing of the user's environment. PowerShell imports the
// PnpDevice module by its absolute system path and loads modules only from the folders that come with
// Windows (and with PowerShell 7 itself): a module planted in the user's Documents never supplies
// Get-PnpDevice. Every child gets the system's variables only (here the POSIX stand-in of the system
// block), so COR_PROFILER and the like set by the user never reach one; and every child runs in a process
// group of its own, which a kill ends as a whole.
#include "support/sim_host.h"
#include "host/paths.h"
#include "host/windows_tools.h"

#include "host/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// A shell script the child process runs, made executable.
bool write_script(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

}  // namespace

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

    void powershell_imports_the_module_by_its_system_path() {
        auto world = make_world();
        QVERIFY(world);
        const ToolCommand command = powershell_dfu_presence_command();
        const QString module = join_path(world->systemRoot(), QStringLiteral("System32\\WindowsPowerShell\\v1.0\\Modules\\PnpDevice"));
        const QString script = command.arguments.last();
        QVERIFY2(script.startsWith(QStringLiteral("Import-Module -Name '%1' -ErrorAction Stop; ").arg(module)), qPrintable(script));
        QVERIFY(script.contains(QStringLiteral("Get-PnpDevice -InstanceId 'USB\\VID_0483&PID_DF11*'")));
    }

    // What the user set in the environment the program was started with never reaches a child.
    void user_variables_never_reach_a_child() {
        auto world = make_world();
        QVERIFY(world);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("print-variables"));
        QVERIFY(write_script(script, "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$COR_PROFILER\" \"$COR_ENABLE_PROFILING\" \"$PATH\" \"$TEMP\" \"$ORVI_SIM_DIR\"\n"));
        const QByteArray path_before = qgetenv("PATH");
        qputenv("COR_PROFILER", "{00000000-0000-0000-0000-000000000001}");
        qputenv("COR_ENABLE_PROFILING", "1");
        qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path_before);
        const ToolResult result = run_tool(script, {}, 20.0);
        qunsetenv("COR_PROFILER");
        qunsetenv("COR_ENABLE_PROFILING");
        qputenv("PATH", path_before);
        QVERIFY2(result.ok(), qPrintable(result.error_text));
        QCOMPARE(result.output,
                 QStringLiteral("||/usr/local/bin:/usr/bin:/bin|/tmp|%1\n").arg(qEnvironmentVariable("ORVI_SIM_DIR")));
    }

    // A terminal's Ctrl-C goes to the foreground process group: the child is not in the updater's, and
    // a kill ends the child's whole group, what it started included.
    void a_child_has_its_own_group_and_dies_with_it() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("group"));
        QVERIFY(write_script(script, "#!/bin/sh\nsleep 60 &\necho \"$$ $(cut -d' ' -f5 /proc/$$/stat) $!\"\nwait\n"));

        auto process = platform().new_process();
        process->start(script, {}, QIODevice::ReadOnly);
        QVERIFY(process->waitForStarted(10000));
        QByteArray line;
        const QDeadlineTimer deadline(10000);
        while (!line.contains('\n') && !deadline.hasExpired()) {
            process->waitForReadyRead(100);
            line += process->readAll();
        }
        const QList<QByteArray> fields = line.trimmed().split(' ');
        QCOMPARE(fields.size(), 3);
        const pid_t child = fields[0].toInt();
        const pid_t group = fields[1].toInt();
        const pid_t grandchild = fields[2].toInt();
        QCOMPARE(child, static_cast<pid_t>(process->processId()));
        QCOMPARE(group, child);
        QVERIFY(group != ::getpgrp());

        kill_process(*process);
        QVERIFY(process->waitForFinished(10000));
        // The grandchild went with the group (a zombie no one reaps counts as gone).
        const auto alive = [grandchild] {
            if (::kill(grandchild, 0) != 0) return false;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
            if (!stat.open(QIODevice::ReadOnly)) return false;
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            return !(close > 0 && text.mid(close + 2, 1) == "Z");
        };
        QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
    }

    void the_variables_reach_the_child_alone() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("print-module-path"));
        QVERIFY(write_script(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$PSModulePath\" \"$ORVI_UNTOUCHED\"\n"));
        qputenv("PSModulePath", "C:\\Users\\someone\\Documents\\WindowsPowerShell\\Modules");
        qputenv("ORVI_UNTOUCHED", "the user's");

        const ToolResult result =
            run_tool(script, {}, 20.0, {}, {{QStringLiteral("PSModulePath"), QStringLiteral("C:\\Windows\\Modules")}});
        QVERIFY2(result.ok(), qPrintable(result.error_text));
        QCOMPARE(result.output, QStringLiteral("C:\\Windows\\Modules|\n"));  // the user's variable stays behind
        QCOMPARE(qgetenv("PSModulePath"), QByteArray("C:\\Users\\someone\\Documents\\WindowsPowerShell\\Modules"));
        qunsetenv("PSModulePath");
        qunsetenv("ORVI_UNTOUCHED");
    }
};

QTEST_GUILESS_MAIN(TestToolEnvironment)
#include "test_tool_environment.moc"
