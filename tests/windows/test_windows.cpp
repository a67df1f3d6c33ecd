// The Windows-only lines of the product, run as a Windows program (on a Windows PC, or under Wine in CI):
// the folders asked of the system, OEM-code-page tool output, the log file's lock and link rules on a real
// LockFileEx, child processes through the product's tool runner (the null device as input, no console
// window, exit codes from 0x80000000 up, the kill of a hung child), the console Ctrl-C handler, and a
// whole console session that must end its process promptly after its RESULT line.
//
// The child is orvi-win-child.exe, built beside this program; orvi-updater-cli.exe is expected there too.
#include "session/signal_bridge.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/safe_file.h"
#include "host/tool_output.h"
#include "host/tool_process.h"
#include "host/windows_api.h"
#include "log/log_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

using namespace orvi;

namespace {

QString beside_me(const QString& name) { return QDir(QCoreApplication::applicationDirPath()).filePath(name); }

QString child() { return QDir::toNativeSeparators(beside_me(QStringLiteral("orvi-win-child.exe"))); }

std::wstring wide(const QString& text) { return text.toStdWString(); }

// How many processes run the given executable file name (the toolhelp snapshot, not tasklist).
int processes_named(const QString& exe) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(exe, Qt::CaseInsensitive) == 0) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class TestWindows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        set_platform(make_qt_platform());
        QVERIFY2(QFileInfo(child()).isFile(), qPrintable(child()));
    }

    // ---- folders asked of the system ---------------------------------------------------------------------

    void system_directory_is_the_systems() {
        wchar_t buffer[MAX_PATH + 1] = {};
        const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
        QVERIFY(length > 0);
        const QString windows = win::system_windows_directory();
        QCOMPARE(windows, QString::fromWCharArray(buffer, int(length)));
        QVERIFY(QFileInfo(windows + QStringLiteral("\\System32\\cmd.exe")).isFile());
    }

    void known_folders_exist() {
        const QStringList folders = {win::program_data_folder(), win::local_app_data_folder(),
                                     win::program_files_folder()};
        for (const QString& folder : folders) {
            QVERIFY2(!folder.isEmpty() && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir(), qPrintable(folder));
        }
    }

    // A user's environment must not choose what runs as administrator or where the log goes.
    void planted_environment_is_ignored() {
        QTemporaryDir planted;
        QVERIFY(planted.isValid());
        QDir(planted.path()).mkpath(QStringLiteral("System32"));
        QFile fake(planted.filePath(QStringLiteral("System32/cmd.exe")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.close();
        const QByteArray saved_root = qgetenv("SystemRoot");
        const QByteArray saved_data = qgetenv("PROGRAMDATA");
        qputenv("SystemRoot", QDir::toNativeSeparators(planted.path()).toLocal8Bit());
        qputenv("PROGRAMDATA", QDir::toNativeSeparators(planted.path()).toLocal8Bit());
        const std::optional<QString> cmd = system_tool(QStringLiteral("cmd"));
        const QString data = platform().env(QStringLiteral("PROGRAMDATA"));
        const QStringList candidates = log_dir_candidates();
        qputenv("SystemRoot", saved_root);
        qputenv("PROGRAMDATA", saved_data);
        QVERIFY(cmd.has_value());
        QCOMPARE(QDir::cleanPath(QFileInfo(*cmd).absolutePath()).toLower(),
                 QDir::cleanPath(win::system_windows_directory() + QStringLiteral("/System32")).toLower());
        QCOMPARE(QDir::cleanPath(data).toLower(), QDir::cleanPath(win::program_data_folder()).toLower());
        QVERIFY(!candidates.isEmpty());
        QVERIFY2(!QDir::cleanPath(candidates.first()).startsWith(QDir::cleanPath(planted.path()), Qt::CaseInsensitive),
                 qPrintable(candidates.first()));
    }

    // ---- OEM code page ------------------------------------------------------------------------------------

    void oem_bytes_decode_in_the_oem_code_page() {
        const UINT oem = GetOEMCP();
        if (oem != 437 && oem != 850) QSKIP("the sample byte is checked for the OEM code pages 437 and 850");
        QCOMPARE(win::oem_to_unicode(QByteArrayView("Ger\x84t")), QStringLiteral("Ger\u00e4t"));
        // The ANSI reading (1252) of the same byte would be a quotation mark.
        QVERIFY(QString::fromLocal8Bit("Ger\x84t") != QStringLiteral("Ger\u00e4t") || GetACP() == oem);
    }

    void tool_output_is_decoded_as_written() {
        if (GetOEMCP() != 437 && GetOEMCP() != 850) QSKIP("the sample byte is checked for 437 and 850");
        const ToolResult oem = run_tool(child(), {QStringLiteral("oem")}, 30);
        QVERIFY(oem.ok());
        QCOMPARE(oem.output, QStringLiteral("Ger\u00e4t\nsecond line\n"));
        const ToolResult utf16 = run_tool(child(), {QStringLiteral("utf16")}, 30);
        QVERIFY(utf16.ok());
        QCOMPARE(utf16.output, QStringLiteral("Ger\u00e4t\n"));
    }

    void split_oem_stream_decodes_whole() {
        ToolOutputDecoder decoder;
        QString text;
        for (char byte : QByteArray("Ger\x84t\r\n")) text += decoder.decode(QByteArrayView(&byte, 1));
        text += decoder.finish();
        if (GetOEMCP() == 437 || GetOEMCP() == 850) QCOMPARE(text, QStringLiteral("Ger\u00e4t\r\n"));
    }

    // ---- the log file on a real LockFileEx -------------------------------------------------------------------

    void appends_land_whole_and_in_order() {
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("orvi_updater.log")));
        QString error;
        QVERIFY2(safe_file::append_regular(path, "one\r\n", &error), qPrintable(error));
        QVERIFY2(safe_file::append_regular(path, "two\r\n", &error), qPrintable(error));
        QCOMPARE(read_all(path), QByteArray("one\r\ntwo\r\n"));
    }

    // A second updater holding the lock delays an append; readers of the data are never blocked.
    void lock_beyond_the_end_serialises_writers_not_readers() {
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("orvi_updater.log")));
        QString error;
        QVERIFY(safe_file::append_regular(path, "first\r\n", &error));
        HANDLE other = CreateFileW(wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(other != INVALID_HANDLE_VALUE);
        OVERLAPPED beyond_end{};
        beyond_end.Offset = 0xFFFFFFFE;
        beyond_end.OffsetHigh = 0x7FFFFFFF;
        QVERIFY(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond_end));

        // The lock is mandatory on that byte only: the data reads while it is held.
        QCOMPARE(read_all(path), QByteArray("first\r\n"));
        // A second lock attempt without waiting is refused (what the waiting append runs into).
        HANDLE probe = CreateFileW(wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED again = beyond_end;
        QVERIFY(!LockFileEx(probe, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &again));
        QCOMPARE(GetLastError(), DWORD(ERROR_LOCK_VIOLATION));
        CloseHandle(probe);

        std::atomic<bool> done{false};
        bool appended = false;
        QThread* writer = QThread::create([&] {
            QString e;
            appended = safe_file::append_regular(path, "second\r\n", &e);
            done = true;
        });
        writer->start();
        // While the other writer holds the lock, the append waits (a bounded look, not a product limit).
        QTest::qWait(300);
        QVERIFY(!done.load());
        QCOMPARE(read_all(path), QByteArray("first\r\n"));
        UnlockFileEx(other, 0, 1, 0, &beyond_end);
        CloseHandle(other);
        QVERIFY(writer->wait(10000));
        delete writer;
        QVERIFY(appended);
        QCOMPARE(read_all(path), QByteArray("first\r\nsecond\r\n"));
    }

    // A second name for the log file could be any file a user cannot write: refused, nothing written.
    void hard_linked_log_is_refused() {
        QTemporaryDir dir;
        const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("precious.txt")));
        const QString log = QDir::toNativeSeparators(dir.filePath(QStringLiteral("orvi_updater.log")));
        QString error;
        QVERIFY(safe_file::create_exclusive(target, "precious\r\n", &error));
        QVERIFY(CreateHardLinkW(wide(log).c_str(), wide(target).c_str(), nullptr));
        QVERIFY(!safe_file::append_regular(log, "injected\r\n", &error));
        QVERIFY2(error.contains(QStringLiteral("hard link")), qPrintable(error));
        QCOMPARE(read_all(target), QByteArray("precious\r\n"));
        // An existing file is refused for exclusive creation (the log folder's probe file).
        QVERIFY(!safe_file::create_exclusive(target, "x", &error));
    }

    void log_lines_reach_the_log_folder() {
        QTemporaryDir dir;
        const QString logs = QDir::toNativeSeparators(dir.filePath(QStringLiteral("logs")));
        set_log_dir(logs);
        QVERIFY(write_log_file({QStringLiteral("line one"), QStringLiteral("line two")}));
        const QByteArray text = read_all(log_file());
        QVERIFY2(text.contains("line one") && text.contains("line two"), text.constData());
    }

    // ---- child processes through the product's tool runner ---------------------------------------------------

    void exit_codes_come_back_whole_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << "0" << 0 << "0";
        QTest::newRow("small") << "3" << 3 << "3";
        QTest::newRow("dll not found") << "0xC0000135" << int(0xC0000135u) << "0xC0000135";
        QTest::newRow("breakpoint") << "0x80000003" << int(0x80000003u) << "0x80000003";
        QTest::newRow("all ones") << "0xFFFFFFFF" << -1 << "-1";
    }
    void exit_codes_come_back_whole() {
        QFETCH(QString, given);
        QFETCH(int, code);
        QFETCH(QString, shown);
        const ToolResult result = run_tool(child(), {QStringLiteral("exit"), given}, 30);
        QCOMPARE(int(result.status), int(ToolResult::Status::finished));
        QCOMPARE(result.exit_code, code);
        QCOMPARE(exit_code_text(result.exit_code), shown);
        QCOMPARE(result.ok(), code == 0);
    }

    // The null device as input: a tool reading its input ends at once instead of waiting on a pipe.
    void child_input_is_the_null_device() {
        QElapsedTimer clock;
        clock.start();
        const ToolResult result = run_tool(child(), {QStringLiteral("stdin")}, 20);
        QVERIFY2(result.ok(), qPrintable(result.output + result.error_text));
        QVERIFY2(result.output.startsWith(QStringLiteral("stdin: 0 bytes, type 2")), qPrintable(result.output));
        QVERIFY(clock.elapsed() < 15000);
    }

    void child_has_no_console_window() {
        const ToolResult result = run_tool(child(), {QStringLiteral("console")}, 20);
        QVERIFY(result.ok());
        QVERIFY2(result.output.contains(QStringLiteral("window: no")), qPrintable(result.output));
    }

    void hung_child_is_killed_at_its_limit() {
        const int before = processes_named(QStringLiteral("orvi-win-child.exe"));
        QElapsedTimer clock;
        clock.start();
        const ToolResult result = run_tool(child(), {QStringLiteral("hang")}, 1.0);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(int(result.status), int(ToolResult::Status::timed_out));
        QVERIFY2(result.output.contains(QStringLiteral("hanging")), qPrintable(result.output));
        // Killed, not waited out: the runner waits at most 5 s for a killed process to go.
        QVERIFY2(elapsed < 5500, qPrintable(QString::number(elapsed)));
        QTRY_COMPARE_WITH_TIMEOUT(processes_named(QStringLiteral("orvi-win-child.exe")), before, 5000);
    }

    void missing_program_is_not_started() {
        const ToolResult missing = run_tool(QStringLiteral("C:\\orvi-no-such-tool.exe"), {}, 5);
        QCOMPARE(int(missing.status), int(ToolResult::Status::not_found));
        // A bare name is never looked up through PATH.
        const ToolResult bare = run_tool(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("ver")}, 5);
        QCOMPARE(int(bare.status), int(ToolResult::Status::not_found));
    }

    // ---- the console Ctrl-C handler --------------------------------------------------------------------------

    // A Ctrl-C from the console reaches the bridge as `interrupted` on the main thread, and the process
    // lives on (the handler claims the event). A program without a console gets one first: console events
    // only go to processes attached to a console.
    void console_ctrl_c_reaches_the_bridge() {
        // A process may ignore Ctrl-C altogether (inherited from its parent): switch that off.
        SetConsoleCtrlHandler(nullptr, FALSE);
        SignalBridge bridge;
        QSignalSpy interrupted(&bridge, &SignalBridge::interrupted);
        QSignalSpy hung_up(&bridge, &SignalBridge::hung_up);
        QVERIFY(bridge.install());
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            // No console to send it through: make one of our own and send it there.
            const DWORD first_error = GetLastError();
            FreeConsole();
            QVERIFY2(AllocConsole(), qPrintable(QStringLiteral("no console (error %1) and none could be made (error %2)")
                                                    .arg(first_error)
                                                    .arg(GetLastError())));
            SetConsoleCtrlHandler(nullptr, FALSE);
            QVERIFY2(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), qPrintable(QString::number(GetLastError())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(interrupted.count(), 1, 10000);
        QCOMPARE(hung_up.count(), 0);
    }

    // ---- a whole console session ends its process ------------------------------------------------------------

    // A session runs to its RESULT line; the process must then be gone within a few seconds (it once hung
    // in process shutdown). ORVI_WIN_TEST_PORT names a COM port that opens but where no box answers (under
    // Wine: linked to a pseudo-terminal), so the session goes on to run the programmer (this program's
    // child) before it fails; without it the port is one that is not there.
    void session_process_exits_after_its_result() {
        const QString cli = beside_me(QStringLiteral("orvi-updater-cli.exe"));
        if (!QFileInfo(cli).isFile()) QSKIP("orvi-updater-cli.exe is not beside the test program");
        QTemporaryDir dir;
        const QString firmware = dir.filePath(QStringLiteral("firmware.bin"));
        QFile image(firmware);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(1024, '\xff'));
        image.close();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString port = qEnvironmentVariableIsEmpty("ORVI_WIN_TEST_PORT")
                                 ? QStringLiteral("COM42")
                                 : qEnvironmentVariable("ORVI_WIN_TEST_PORT");
        process.start(cli, {QStringLiteral("--port"), port, QStringLiteral("--firmware"),
                            QDir::toNativeSeparators(firmware), QStringLiteral("--programmer"), child()});
        QVERIFY(process.waitForStarted(20000));
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 result_at = -1;
        while (clock.elapsed() < 90000) {
            process.waitForReadyRead(200);
            output += process.readAll();
            if (result_at < 0 && output.contains("RESULT: ")) result_at = clock.elapsed();
            if (process.state() == QProcess::NotRunning) break;
            if (result_at >= 0 && clock.elapsed() - result_at > 5000) break;
        }
        output += process.readAll();
        const bool ended = process.state() == QProcess::NotRunning;
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        QVERIFY2(result_at >= 0, output.constData());
        QVERIFY2(output.contains("RESULT: FAIL"), output.constData());
        QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 ms after its RESULT line").arg(clock.elapsed() - result_at)));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWindows)
#include "test_windows.moc"
