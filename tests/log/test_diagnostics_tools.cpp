// The host diagnostics against the Windows tool and programmer stand-ins, run as real child processes in a
// simulated host; the session-level sections through the engine with no window.
#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/diagnostics.h"
#include "session/session_diagnostics.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_files.h"
#include "simulator/sim_world.h"
#include "support/recording_view.h"
#include "support/sim_host.h"
#include "support/test_platform.h"
#include "support/timing_presets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;
using orvi::sim::SimWorld;
using orvi::test::make_world;
using orvi::test::TestPlatform;
using orvi::test::tool_limits;

namespace {

constexpr double kNormalLimit = 10.0;  // generous: a stand-in answers in a few milliseconds
constexpr double kHangLimit = 0.5;     // a hanging stand-in is killed after this

// Shared by the "processes: none" row and the failure-dump markers, which both expect the
// empty-process text.
const QString kNoProcesses = QStringLiteral("  (no STM/DFU/Tollum/ST-LINK/Cube processes running)");

// Maps a row's collector name to its function. Any name not listed, including the empty string,
// falls through to diag_system_info.
QString collect(const QString& collector) {
    if (collector == QLatin1String("drivers")) return diag_driver_inventory();
    if (collector == QLatin1String("processes")) return diag_process_snapshot();
    if (collector == QLatin1String("usb")) return diag_usb_snapshot();
    if (collector == QLatin1String("usb-full")) return diag_usb_snapshot_full();
    if (collector == QLatin1String("ports")) return diag_port_baseline();
    return diag_system_info();
}

// Splits on LF only. The size checks below count these pieces, so a block ending in a newline
// would add an empty last piece.
QStringList lines_of(const QString& block) { return block.split(QLatin1Char('\n')); }

}  // namespace

class TestDiagnosticsTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void collectors_data();
    void collectors();
    void system_info_data();
    void system_info();
    void admin_query_failure();
    void not_windows();
    void port_baseline();
    void port_enumeration_failure();
    void session_metadata_data();
    void session_metadata();
    void header_sections_in_order();
    void failure_dump_before_result_line();
    void probe_all_reports_missing_and_hanging_tools();

private:
    TestPlatform* platform_ = nullptr;
    std::unique_ptr<SimWorld> world_;
};

// Ownership of the platform moves into set_platform; platform_ keeps a raw pointer so tests can
// flip its failure switches afterwards. Every tool limit starts at kNormalLimit until a test
// lowers it.
void TestDiagnosticsTools::init() {
    // The kit's bare simulated host, on the test platform: its switches make the host fail.
    world_ = make_world();
    QVERIFY(world_);
    auto platform = std::make_unique<TestPlatform>(world_->root());
    platform_ = platform.get();
    set_platform(std::move(platform));
    set_timings(tool_limits(kNormalLimit));
}

// Restores default limits so a lowered limit from one test does not carry over into the next.
void TestDiagnosticsTools::cleanup() {
    world_.reset();
    set_timings(Timings{});
}

// A null mode leaves the tool in its default behaviour. When contains is false, expected must
// equal the whole block; absent, when non-empty, is a substring that must not appear anywhere.
void TestDiagnosticsTools::collectors_data() {
    QTest::addColumn<QString>("collector");
    QTest::addColumn<bool>("with_box");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("mode");  // "removed": the tool is missing
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("expected");  // the whole block, or with `contains` a part of it
    QTest::addColumn<bool>("contains");
    QTest::addColumn<QString>("absent");  // must not appear

    const QString pnputil = QStringLiteral("pnputil");
    const QString tasklist = QStringLiteral("tasklist");
    const QString none;

    QTest::newRow("drivers: STM entries only")
        << "drivers" << false << pnputil << none << kNormalLimit
        << QStringLiteral("Published Name:     oem12.inf\nOriginal Name:      stmcdc.inf\n"
                          "Provider Name:      STMicroelectronics")
        << true << QStringLiteral("Realtek");
    QTest::newRow("drivers: none from STMicroelectronics")
        << "drivers" << false << pnputil << "no-stm-drivers" << kNormalLimit
        << QStringLiteral("  (no STM-related drivers found in driver store)") << false << QString();
    // A failing pnputil yields the same text as a driver store with no STM entries: its exit
    // status is not treated as an error.
    QTest::newRow("drivers: error exit is not checked")
        << "drivers" << false << pnputil << "fail" << kNormalLimit
        << QStringLiteral("  (no STM-related drivers found in driver store)") << false << QString();
    // Each hang row pairs the 0.5 s limit with a message containing "0.5s", so the configured
    // limit shows up in the timeout text.
    QTest::newRow("drivers: hang") << "drivers" << false << pnputil << "hang" << kHangLimit
                                   << QStringLiteral("  ERROR: pnputil /enum-drivers timed out after 0.5s") << false
                                   << QString();
    // Only the prefix is checked, through contains, because the rest of the line is the error
    // reported for the missing executable.
    QTest::newRow("drivers: missing") << "drivers" << false << pnputil << "removed" << kNormalLimit
                                      << QStringLiteral("  ERROR running pnputil: ") << true << QString();

    // The name column is padded to 30 characters, followed by two spaces and the PID.
    // "STM32_Programmer_CLI.exe" has 24 characters, so 6 padding spaces plus 2 give the 8 seen
    // before "PID".
    QTest::newRow("processes: the programmer padded to 30")
        << "processes" << false << tasklist << "programmer-running" << kNormalLimit
        << QStringLiteral("  STM32_Programmer_CLI.exe        PID 8812") << false << QString();
    // "ST-Link" carries none of the keywords (the keyword is "stlink").
    QTest::newRow("processes: several tools, in tasklist order")
        << "processes" << false << tasklist << "stm-tools" << kNormalLimit
        << QStringLiteral("  STM32_Programmer_CLI.exe        PID 8812\n"
                          "  STM32CubeProgrammer.exe         PID 9120")
        << false << QString();
    QTest::newRow("processes: none") << "processes" << false << tasklist << none << kNormalLimit << kNoProcesses
                                     << false << QString();
    QTest::newRow("processes: hang") << "processes" << false << tasklist << "hang" << kHangLimit
                                     << QStringLiteral("  ERROR: tasklist timed out after 0.5s") << false << QString();
    QTest::newRow("processes: missing") << "processes" << false << tasklist << "removed" << kNormalLimit
                                        << QStringLiteral("  ERROR running tasklist: ") << true << QString();

    // With the box attached, its VID_0483&PID_5740 instance is listed while the root hub entry is
    // filtered out.
    QTest::newRow("usb: the box's port")
        << "usb" << true << pnputil << none << kNormalLimit << QStringLiteral("Instance ID:                USB\\VID_0483&PID_5740\\")
        << true << QStringLiteral("ROOT_HUB30");
    QTest::newRow("usb: nothing related") << "usb" << false << pnputil << none << kNormalLimit
                                          << QStringLiteral("  (no STM/DFU-related USB devices currently enumerated)")
                                          << false << QString();
    // A pnputil that sees no devices gives the same text as one that lists nothing related.
    QTest::newRow("usb: blind pnputil") << "usb" << true << pnputil << "blind" << kNormalLimit
                                        << QStringLiteral("  (no STM/DFU-related USB devices currently enumerated)")
                                        << false << QString();
    // An older pnputil without /enum-devices exits with 1. That is reported as the option being
    // unavailable, with the exit code, not as an error.
    QTest::newRow("usb: older Windows") << "usb" << true << pnputil << "old" << kNormalLimit
                                        << QStringLiteral("  pnputil /enum-devices unavailable (exit 1)") << false
                                        << QString();
    QTest::newRow("usb: hang") << "usb" << false << pnputil << "hang" << kHangLimit
                               << QStringLiteral("  ERROR: pnputil /enum-devices timed out after 0.5s") << false
                               << QString();
    QTest::newRow("usb: missing") << "usb" << false << pnputil << "removed" << kNormalLimit
                                  << QStringLiteral("  ERROR running pnputil /enum-devices: ") << true << QString();
    // The full snapshot keeps every USB entry, the root hub included, but still drops devices
    // outside USB such as HID ones.
    QTest::newRow("usb full: every USB entry, nothing else")
        << "usb-full" << true << pnputil << none << kNormalLimit
        << QStringLiteral("Instance ID:                USB\\ROOT_HUB30\\") << true << QStringLiteral("HID\\VID_046D");
    QTest::newRow("usb full: hang") << "usb-full" << false << pnputil << "hang" << kHangLimit
                                    << QStringLiteral("  ERROR: pnputil /enum-devices timed out after 0.5s") << false
                                    << QString();
}

void TestDiagnosticsTools::collectors() {
    QFETCH(QString, collector);
    QFETCH(bool, with_box);
    QFETCH(QString, tool);
    QFETCH(QString, mode);
    QFETCH(double, limit);
    QFETCH(QString, expected);
    QFETCH(bool, contains);
    QFETCH(QString, absent);

    // The box must be running before the collector runs, so its device is part of what the tool
    // reports.
    if (with_box) QVERIFY(world_->addBox().isRunning());
    if (mode == QLatin1String("removed")) {
        QVERIFY(world_->removeTool(tool));
    } else {
        world_->setToolMode(tool, mode);
    }
    // Limits are set per row after the mode, so only hang rows run with the 0.5 s limit.
    set_timings(tool_limits(limit));

    const QString block = collect(collector);
    if (contains) {
        QVERIFY2(block.contains(expected), qPrintable(block));
    } else {
        QCOMPARE(block, expected);
    }
    if (!absent.isEmpty()) QVERIFY2(!block.contains(absent), qPrintable(block));
    QVERIFY2(!block.contains(QLatin1Char('\r')), "tool output reaches the log with LF line ends");
    // Every collector run here starts its tool exactly once; a removed tool is never started, so
    // it has no log to count.
    if (mode != QLatin1String("removed")) QCOMPARE(world_->toolLog(tool).size(), 1);
}

// Only a "ver" that answers adds a Windows line. A failure, a hang or a missing cmd each leave the
// block at four lines.
void TestDiagnosticsTools::system_info_data() {
    QTest::addColumn<QString>("cmd_mode");
    QTest::addColumn<QString>("windows_line");  // empty: no such line
    QTest::newRow("ver answers") << QString()
                                 << QStringLiteral("  Windows:     Microsoft Windows [Version 10.0.22631.4602]");
    QTest::newRow("ver fails: its error text is no version") << QStringLiteral("fail") << QString();
    QTest::newRow("ver hangs") << QStringLiteral("hang") << QString();
    QTest::newRow("cmd missing") << QStringLiteral("removed") << QString();
}

void TestDiagnosticsTools::system_info() {
    QFETCH(QString, cmd_mode);
    QFETCH(QString, windows_line);
    if (cmd_mode == QLatin1String("removed")) {
        QVERIFY(world_->removeTool(QStringLiteral("cmd")));
    } else {
        world_->setToolMode(QStringLiteral("cmd"), cmd_mode);
    }
    set_timings(tool_limits(cmd_mode == QLatin1String("hang") ? kHangLimit : kNormalLimit));

    const QStringList lines = lines_of(diag_system_info());
    // The first four lines are fixed. A size above 14 means the Platform and Machine lines have a
    // value after their 14-character label.
    QVERIFY2(lines.size() >= 4, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines[0].startsWith(QStringLiteral("  Runtime:     Qt ")));
    QVERIFY(lines[1].startsWith(QStringLiteral("  Platform:    ")) && lines[1].size() > 14);
    QVERIFY(lines[2].startsWith(QStringLiteral("  Machine:     ")) && lines[2].size() > 14);
    QCOMPARE(lines[3], QStringLiteral("  Admin:       True"));
    QCOMPARE(lines.value(4), windows_line);
    QCOMPARE(lines.size(), windows_line.isEmpty() ? 4 : 5);
}

void TestDiagnosticsTools::admin_query_failure() {
    // A failing administrator query puts its message in the Admin line while the Windows version
    // line after it is still collected.
    platform_->admin_failure = PlatformError(QStringLiteral("OSError"), QStringLiteral("shell32 unavailable"));
    const QStringList lines = lines_of(diag_system_info());
    QCOMPARE(lines.value(3), QStringLiteral("  Admin:       (could not determine: shell32 unavailable)"));
    QCOMPARE(lines.value(4), QStringLiteral("  Windows:     Microsoft Windows [Version 10.0.22631.4602]"));
}

void TestDiagnosticsTools::not_windows() {
    // Off Windows, the four Windows-only collectors print the skip line without starting a tool,
    // and the system block drops to three lines. The tool logs being empty confirm no tool was
    // started.
    platform_->windows = false;
    for (const char* collector : {"drivers", "processes", "usb", "usb-full"}) {
        QCOMPARE(collect(QLatin1String(collector)), QStringLiteral("  (not Windows — skipping)"));
    }
    const QStringList lines = lines_of(diag_system_info());
    QCOMPARE(lines.size(), 3);  // no administrator or Windows version lines
    for (const char* tool : {"pnputil", "tasklist", "cmd"}) QVERIFY(world_->toolLog(QLatin1String(tool)).isEmpty());
    // The port list is not Windows-only.
    QCOMPARE(diag_port_baseline(), QStringLiteral("  (no COM ports detected)"));
}

void TestDiagnosticsTools::port_baseline() {
    const auto& box = world_->addBox();
    QVERIFY(box.isRunning());
    QVERIFY(sim::simfiles::replacePortLines(
        world_->root(), {QStringLiteral("COM1")},
        {sim::PortLine{QStringLiteral("COM1"), QStringLiteral("Communications Port (COM1)"), {}, {}, {}}}));
    const QStringList lines = lines_of(diag_port_baseline());
    QCOMPARE(lines.size(), 2);
    // The port name is padded to 10 characters: "COM7" plus six spaces, followed by the VID, the
    // PID and the description.
    QVERIFY(lines.contains(QStringLiteral("  COM7      VID:0483 PID:5740  %1").arg(box.description())));
    QVERIFY(lines.contains(QStringLiteral("  COM1      VID:???? PID:????  Communications Port (COM1)")));
}

void TestDiagnosticsTools::port_enumeration_failure() {
    platform_->port_failure = PlatformError(QStringLiteral("OSError"), QStringLiteral("access denied"));
    // A failing port enumeration turns the whole block into one error line carrying the platform's
    // message.
    QCOMPARE(diag_port_baseline(), QStringLiteral("  ERROR enumerating ports: access denied"));
}

// A version the CLI printed appears in quotes. An empty output, a hang, a missing file or no path
// all give '?', while an error exit still reports what the CLI printed.
void TestDiagnosticsTools::session_metadata_data() {
    QTest::addColumn<QString>("programmer_mode");  // "removed": no file at the path; "empty": no path at all
    QTest::addColumn<bool>("with_firmware");
    QTest::addColumn<QString>("version");
    QTest::newRow("known version") << QString() << true << QStringLiteral("'STM32CubeProgrammer version: 2.17.0'");
    QTest::newRow("prints nothing") << QStringLiteral("silent-ok") << true << QStringLiteral("'?'");
    QTest::newRow("error exit: what it printed")
        << QStringLiteral("fail") << true << QStringLiteral("'Error: unable to load the device database'");
    QTest::newRow("hangs") << QStringLiteral("hang") << true << QStringLiteral("'?'");
    QTest::newRow("no such file") << QStringLiteral("removed") << true << QStringLiteral("'?'");
    QTest::newRow("no path, no image") << QStringLiteral("empty") << false << QStringLiteral("'?'");
}

void TestDiagnosticsTools::session_metadata() {
    QFETCH(QString, programmer_mode);
    QFETCH(bool, with_firmware);
    QFETCH(QString, version);
    QString cli = world_->programmerPath();
    if (programmer_mode == QLatin1String("removed")) {
        QVERIFY(world_->removeTool(QStringLiteral("programmer")));
    } else if (programmer_mode == QLatin1String("empty")) {
        // An empty path stands for no CLI at all; the expected line then shows "?" for cube_cli.
        cli.clear();
    } else {
        world_->setToolMode(QStringLiteral("programmer"), programmer_mode);
    }
    set_timings(tool_limits(programmer_mode == QLatin1String("hang") ? kHangLimit : kNormalLimit));
    // Without firmware the path points at a file that is never created, so size and hash stay "?".
    const QString bin = with_firmware ? world_->firmwarePath() : world_->root() + QStringLiteral("/missing.bin");

    QString size = QStringLiteral("?");
    QString sha = QStringLiteral("?");
    if (with_firmware) {
        QFile image(bin);
        QVERIFY(image.open(QIODevice::ReadOnly));
        const QByteArray bytes = image.readAll();
        size = QString::number(bytes.size());
        // The expected hash is the first 16 hex characters of SHA-256 over the image bytes, and
        // the size is the byte count.
        sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    }

    auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));
    log_session_metadata(*session, cli, bin);
    // Only the end of the last entry is matched, so whatever comes before "[INFO]" in the entry is
    // not checked.
    const QString line = session->buffered_entries().constLast();
    const QString expected = QStringLiteral("[INFO] SESSION_META  cube_cli=%1  cube_version=%2  firmware=%3  fw_size=%4  fw_sha256=%5")
                                 .arg(cli.isEmpty() ? QStringLiteral("?") : cli, version, bin, size, sha);
    QVERIFY2(line.endsWith(expected), qPrintable(line));
}

void TestDiagnosticsTools::header_sections_in_order() {
    world_->setToolMode(QStringLiteral("tasklist"), QStringLiteral("programmer-running"));
    auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));
    test::RecordingView view;
    session->attach_view(&view);
    log_diagnostics_header(*session);
    session->detach_view();

    // The view sees one status per stage, ending with "Running..." once the header is done.
    QCOMPARE(view.statuses(), QStringList({QStringLiteral("Collecting diagnostic info..."),
                                           QStringLiteral("Enumerating installed drivers..."),
                                           QStringLiteral("Snapshotting running processes..."),
                                           QStringLiteral("Running...")}));
    const QStringList entries = session->buffered_entries();
    QCOMPARE(entries.size(), 8);  // four separators, each followed by its block
    QCOMPARE(entries[0], separator_entry(QStringLiteral("DIAGNOSTIC INFO — System")));
    QVERIFY(entries[1].startsWith(QStringLiteral("  Runtime:")));
    QCOMPARE(entries[2], separator_entry(QStringLiteral("DIAGNOSTIC INFO — STM-related drivers")));
    QVERIFY(entries[3].contains(QStringLiteral("stmcdc.inf")));
    QCOMPARE(entries[4], separator_entry(QStringLiteral("DIAGNOSTIC INFO — STM/DFU-related processes")));
    QCOMPARE(entries[5], QStringLiteral("  STM32_Programmer_CLI.exe        PID 8812"));
    QCOMPARE(entries[6], separator_entry(QStringLiteral("DIAGNOSTIC INFO — COM ports baseline")));
    QCOMPARE(entries[7], QStringLiteral("  (no COM ports detected)"));
}

// Runs a failed session, then a passed one, each writing a fresh log file into a temporary
// directory that has the box attached.
void TestDiagnosticsTools::failure_dump_before_result_line() {
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    set_log_dir(logs.path());
    QVERIFY(world_->addBox().isRunning());

    for (const bool ok : {false, true}) {
        // The file is removed first so each pass reads only its own session's text.
        QFile::remove(log_file());
        auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));
        test::RecordingView view;
        session->attach_view(&view);
        session->begin_session();
        session->log(QStringLiteral("last step line"));
        session->finish(ok);
        session->detach_view();

        QFile file(log_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The dump headings end in CRLF, so the log file is written with CRLF line ends, unlike
        // the LF-only buffered entries checked elsewhere.
        const QStringList markers = {
            QStringLiteral("last step line"),
            QStringLiteral("  FAILURE DIAGNOSTIC DUMP — USB topology\r\n"),
            QStringLiteral("USB\\VID_0483&PID_5740"),
            QStringLiteral("  FAILURE DIAGNOSTIC DUMP — Processes\r\n"),
            kNoProcesses,
            QStringLiteral("  FAILURE DIAGNOSTIC DUMP — COM ports now\r\n"),
            QStringLiteral("  COM7      VID:0483 PID:5740"),
            QStringLiteral("] [INFO] RESULT: "),
            QStringLiteral("========== SESSION END"),
        };
        if (ok) {
            QVERIFY2(!text.contains(QStringLiteral("FAILURE DIAGNOSTIC DUMP")), "a passed session has no dump");
            QVERIFY(!view.statuses().contains(QStringLiteral("Capturing failure diagnostics...")));
            continue;
        }
        // Each marker is searched from the end of the previous match, so the dump must sit between
        // the last step line and the RESULT line, in the listed order.
        qsizetype at = 0;
        for (const QString& marker : markers) {
            const qsizetype found = text.indexOf(marker, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("'%1' missing or out of order in:\n%2").arg(marker, text)));
            at = found + marker.size();
        }
        QVERIFY(view.statuses().contains(QStringLiteral("Capturing failure diagnostics...")));
    }
}

void TestDiagnosticsTools::probe_all_reports_missing_and_hanging_tools() {
    // wmic is removed and pnputil hangs, while every tool's limit is the 0.5 s hang limit.
    QVERIFY(world_->removeTool(QStringLiteral("wmic")));
    world_->setToolMode(QStringLiteral("pnputil"), QStringLiteral("hang"));
    set_timings(tool_limits(kHangLimit));
    const auto results = diag_dfu_probe_all();
    QCOMPARE(results.size(), 5);
    QCOMPARE(results[0].first, QStringLiteral("cfgmgr"));
    QCOMPARE(results[1].first, QStringLiteral("portlist"));
    QCOMPARE(results[2], std::make_pair(QStringLiteral("pnputil"), QStringLiteral("ERROR: TimeoutExpired")));
    QCOMPARE(results[3].first, QStringLiteral("powershell"));
    // Tools are never looked for through PATH: the line says where wmic was looked for.
    const QString system_root = QDir::fromNativeSeparators(world_->systemRoot());
    QCOMPARE(results[4].first, QStringLiteral("wmic"));
    // Both sides go through fromNativeSeparators so the comparison holds whichever separator the
    // message uses. Sysnative is named before System32 in the searched paths.
    QCOMPARE(QDir::fromNativeSeparators(results[4].second),
             QStringLiteral("ERROR: FileNotFoundError (wmic not found at %1/Sysnative/wbem/WMIC.exe or "
                            "%1/System32/wbem/WMIC.exe)")
                 .arg(system_root));
}

QTEST_GUILESS_MAIN(TestDiagnosticsTools)
#include "test_diagnostics_tools.moc"
