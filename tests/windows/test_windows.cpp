// The Windows-only lines of the product, run as a Windows program (on a Windows PC, or under Wine in CI):
// the folders asked of the system, OEM-code-page tool output, the log file's lock and link rules on a real
// LockFileEx, child processes through the product's tool runner (the null device as input, no console
// window, exit codes from 0x80000000 up, the kill of a hung child, the profile variables), the console
// Ctrl-C handler (also in a child started in a new process group), each executable's manifest, a whole
// console session that must end its process promptly after its RESULT line, and a closed window that
// must leave no process behind.
//
// The child is orvi-win-child.exe, built beside this program; orvi-updater-cli.exe, orvi-updater.exe and
// orvi-updater-dev.exe are expected there too.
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
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <windows.h>
#include <shlobj.h>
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

// The execution level an executable's embedded manifest asks for, read from its resources without running
// it ("" when it has no manifest).
QString manifest_level(const QString& exe) {
    HMODULE module = LoadLibraryExW(wide(QDir::toNativeSeparators(exe)).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) module = LoadLibraryExW(wide(QDir::toNativeSeparators(exe)).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return QStringLiteral("<not loadable: %1>").arg(GetLastError());
    QString level;
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
        HGLOBAL loaded = LoadResource(module, resource);
        const DWORD size = SizeofResource(module, resource);
        const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        const QByteArray text = bytes ? QByteArray(bytes, int(size)) : QByteArray();
        const int at = text.indexOf("requestedExecutionLevel");
        const int level_at = at < 0 ? -1 : text.indexOf("level=\"", at);
        if (level_at >= 0) {
            const int start = level_at + 7;
            level = QString::fromLatin1(text.mid(start, text.indexOf('"', start) - start));
        } else {
            level = QStringLiteral("<no requestedExecutionLevel>");
        }
    }
    FreeLibrary(module);
    return level;
}

// Whether the updater's running mutex exists (in either namespace).
bool running_mutex_exists() {
    for (const wchar_t* name : {L"Global\\Norlem.OrviUpdater.Running", L"Local\\Norlem.OrviUpdater.Running"}) {
        if (HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name)) {
            CloseHandle(mutex);
            return true;
        }
    }
    return false;
}

QString known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return result;
}

// The top-level windows of a process.
QList<HWND> windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        QList<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid) s->found << window;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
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

    // The windows ask for administrator rights at launch; the command line runs as its caller, so a script,
    // a CI agent or a console without elevation can start it (a requireAdministrator program fails to
    // start from them with error 740).
    void manifests_ask_for_the_right_level_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("level");
        QTest::newRow("customer window") << "orvi-updater.exe" << "requireAdministrator";
        QTest::newRow("developer window") << "orvi-updater-dev.exe" << "requireAdministrator";
        QTest::newRow("command line") << "orvi-updater-cli.exe" << "asInvoker";
    }
    void manifests_ask_for_the_right_level() {
        QFETCH(QString, exe);
        QFETCH(QString, level);
        const QString path = beside_me(exe);
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(manifest_level(path), level);
    }

    // A block made without a user token has no profile variables; the tools (the programmer, PowerShell)
    // get them from the known folders, never from the environment the program was started with.
    void children_get_the_profile_variables() {
        const QByteArray saved = qgetenv("USERPROFILE");
        qputenv("USERPROFILE", "C:\\planted");
        const ToolResult result = run_tool(child(), {QStringLiteral("env"), QStringLiteral("USERPROFILE"),
                                                     QStringLiteral("APPDATA"), QStringLiteral("LOCALAPPDATA"),
                                                     QStringLiteral("HOMEDRIVE"), QStringLiteral("HOMEPATH"),
                                                     QStringLiteral("TEMP")}, 20);
        qputenv("USERPROFILE", saved);
        QVERIFY2(result.ok(), qPrintable(result.output + result.error_text));
        QHash<QString, QString> seen;
        for (const QString& line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0) seen.insert(line.left(equals), line.mid(equals + 1).trimmed());
        }
        const QString profile = known_folder(FOLDERID_Profile);
        QVERIFY(!profile.isEmpty());
        QCOMPARE(seen.value(QStringLiteral("USERPROFILE")), profile);
        QCOMPARE(seen.value(QStringLiteral("APPDATA")), known_folder(FOLDERID_RoamingAppData));
        QCOMPARE(seen.value(QStringLiteral("LOCALAPPDATA")), known_folder(FOLDERID_LocalAppData));
        QCOMPARE(seen.value(QStringLiteral("HOMEDRIVE")) + seen.value(QStringLiteral("HOMEPATH")), profile);
        QCOMPARE(seen.value(QStringLiteral("HOMEDRIVE")), profile.left(2));
        QVERIFY2(seen.value(QStringLiteral("TEMP")) != QStringLiteral("<unset>"), qPrintable(result.output));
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
        // A process may ignore Ctrl-C altogether (inherited from its parent): the bridge switches that off
        // itself, so this test does not.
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
            QVERIFY2(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), qPrintable(QString::number(GetLastError())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(interrupted.count(), 1, 10000);
        QCOMPARE(hung_up.count(), 0);
    }

    // A parent that starts the command line in a new process group (as CI agents and job runners do) turns
    // Ctrl-C off for it, and the child inherits that; the bridge turns it back on. The child gets a console
    // of its own, and Ctrl-C is sent to that console only, never to this program's: looking for the box,
    // it must end ABORTED with reason user_abort. While it runs it holds the running mutex the installer
    // and the uninstaller wait for.
    void ctrl_c_reaches_a_child_in_a_new_process_group() {
        const QString cli = beside_me(QStringLiteral("orvi-updater-cli.exe"));
        QVERIFY2(QFileInfo(cli).isFile(), qPrintable(cli));
        QTemporaryDir dir;
        const QString firmware = dir.filePath(QStringLiteral("firmware.bin"));
        QFile image(firmware);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(1024, '\xff'));
        image.close();
        const QString output_path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("out.txt")));
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE output = CreateFileW(wide(output_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(output != INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdOutput = output;
        startup.hStdError = output;
        std::wstring command = wide(QStringLiteral("\"%1\" --json --firmware \"%2\" --programmer \"%3\"")
                                        .arg(QDir::toNativeSeparators(cli), QDir::toNativeSeparators(firmware), child()));
        PROCESS_INFORMATION info{};
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NEW_PROCESS_GROUP | CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &info);
        CloseHandle(output);
        QVERIFY2(started, qPrintable(QString::number(GetLastError())));
        CloseHandle(info.hThread);
        const auto end_child = [&info] {
            if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(info.hProcess, 99);
                WaitForSingleObject(info.hProcess, 5000);
            }
        };
        // Looking for the box: its first scan event is out.
        QTRY_VERIFY_WITH_TIMEOUT(read_all(output_path).contains("\"event\":\"scan\"") ||
                                     WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0,
                                 30000);
        const bool mutex_while_running = running_mutex_exists();

        // Into the child's console (Ctrl-C ignored here all the same) and out again, the event sent to the
        // child's process group only: this program's own console never sees it. A group's Ctrl-C reaches
        // only processes that turned it back on, which is what the bridge must do (measured under Wine: a
        // child that does not call SetConsoleCtrlHandler(nullptr, FALSE) never gets it).
        FreeConsole();
        const bool attached = AttachConsole(info.dwProcessId) != 0;
        const DWORD attach_error = GetLastError();
        bool sent = false;
        if (attached) {
            SetConsoleCtrlHandler(nullptr, TRUE);
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, info.dwProcessId) != 0;
            FreeConsole();
        }
        const bool ended = WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0;
        SetConsoleCtrlHandler(nullptr, FALSE);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        end_child();
        CloseHandle(info.hProcess);
        const QByteArray out = read_all(output_path);
        QVERIFY2(attached, qPrintable(QStringLiteral("AttachConsole failed: %1").arg(attach_error)));
        QVERIFY(sent);
        QVERIFY2(mutex_while_running, "no running mutex while the command line ran");
        QVERIFY2(ended, out.constData());
        QVERIFY2(!running_mutex_exists(), "the running mutex outlived the process");
        QByteArray result;
        for (const QByteArray& line : out.split('\n')) {
            if (line.contains("\"event\":\"result\"")) result = line.trimmed();
        }
        QVERIFY2(result.contains("\"result\":\"ABORTED\""), out.constData());
        QVERIFY2(result.contains("\"reason\":\"user_abort\""), out.constData());
        QCOMPARE(int(code), 2);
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

    // ---- a closed window ends its process ------------------------------------------------------------------

    // A closed customer window must leave no process behind: a hung one keeps the box's COM port open and
    // the next start cannot use the box. It runs its scan (probing the port of ORVI_WIN_TEST_PORT, where no
    // box answers, when one is given) until it has looked at least once, then gets WM_CLOSE as from its
    // close button.
    void closed_window_leaves_no_process() {
        const QString window = beside_me(QStringLiteral("orvi-updater.exe"));
        QVERIFY2(QFileInfo(window).isFile(), qPrintable(window));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
        process.setProcessEnvironment(environment);
        process.start(window, {});
        QVERIFY(process.waitForStarted(20000));
        const DWORD pid = DWORD(process.processId());
        QTest::qWaitFor([&] { return !windows_of(pid).isEmpty() || process.state() == QProcess::NotRunning; }, 30000);
        const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
        if (windows_of(pid).isEmpty() && under_wine && qEnvironmentVariableIsEmpty("DISPLAY")) {
            process.kill();
            process.waitForFinished(5000);
            QSKIP("Wine without an X display shows no window to close (run-under-wine.sh uses xvfb-run when present)");
        }
        QVERIFY2(!windows_of(pid).isEmpty(), "the customer window did not appear");
        QVERIFY2(process.state() != QProcess::NotRunning, process.readAll().constData());
        // Qt makes hidden windows of its own as the program starts: the running mutex is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(running_mutex_exists(), 10000);
        // Its scan runs every few seconds; let it look at the ports once or twice (not a product limit).
        QTest::qWait(4000);
        for (HWND handle : windows_of(pid)) PostMessageW(handle, WM_CLOSE, 0, 0);
        const bool ended = process.waitForFinished(20000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        QVERIFY2(ended, "the customer window's process was still there 20 s after WM_CLOSE");
        QTRY_VERIFY_WITH_TIMEOUT(!running_mutex_exists(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestWindows)
#include "test_windows.moc"
