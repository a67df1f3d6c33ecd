// Faults during whole updates, end to end: the real window (customer or developer face) runs the real
// chain against the box emulator on a pseudo-terminal, the programmer stand-in and the Windows tool
// stand-ins, and a fault is set off at a chosen moment. Each row names the result line, the lines the
// session must leave in the log file, and then checks that the window is ready for the next unit.
//
// The rows are split in two groups built as two programs, and each program's rows can be dealt out to
// several runs of it (ORVI_TEST_SHARD=k/n: every n-th row from the k-th, k counted from 1), so that ctest
// spreads the table over the cores. Without ORVI_TEST_SHARD a program runs all rows of its group.
#include "fault_bench.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <utility>

using namespace orvi;
using namespace orvi::faults;
using orvi::sim::BoxBehaviour;
using orvi::sim::BoxMode;

Q_DECLARE_METATYPE(orvi::faults::Action)
Q_DECLARE_METATYPE(orvi::faults::Strikes)

#ifndef ORVI_FAULT_GROUP
#define ORVI_FAULT_GROUP 0  // both groups
#endif

namespace {

const QString CUSTOMER = QStringLiteral("customer");
const QString DEVELOPER = QStringLiteral("developer");
const QString PASS_LINE = QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319");

bool in_group(int group) { return ORVI_FAULT_GROUP == 0 || ORVI_FAULT_GROUP == group; }

// Whether the next row of the table belongs to this run (ORVI_TEST_SHARD=k/n; unset or malformed: all).
int rows_dealt = 0;
bool take_row() {
    static const auto shard = [] {
        const QStringList parts = qEnvironmentVariable("ORVI_TEST_SHARD").split(QLatin1Char('/'));
        bool ok_k = false;
        bool ok_n = false;
        const int k = parts.size() == 2 ? parts[0].toInt(&ok_k) : 0;
        const int n = parts.size() == 2 ? parts[1].toInt(&ok_n) : 0;
        return ok_k && ok_n && n > 0 && k >= 1 && k <= n ? std::pair{k - 1, n} : std::pair{0, 1};
    }();
    return rows_dealt++ % shard.second == shard.first;
}

QString result(const char* result, const char* step, const char* reason, const char* pre, const char* post) {
    return QStringLiteral("RESULT: %1  step=%2  reason=%3  fw_pre=%4  fw_post=%5")
        .arg(QLatin1String(result), QLatin1String(step), QLatin1String(reason), QLatin1String(pre), QLatin1String(post));
}

Action nothing() { return [](Bench&) {}; }
// Pulls the cable. A box between two attachments (leaving for DFU, rebooting) is first let reach `mode`:
// the emulator's pending return would otherwise bring it back after the unplug. The strike runs on the
// worker, so the step cannot see the box meanwhile.
Action unplug(BoxMode mode = BoxMode::App) {
    return [mode](Bench& b) {
        b.box().waitForMode(mode, 10000);
        b.box().unplug();
    };
}
Action behave(BoxBehaviour behaviour) {
    return [behaviour](Bench& b) { b.box().setBehaviour(behaviour); };
}
// Rows whose DFU device or COM port never comes wait out the step's limit: a shorter one tells the same.
Action dfu_wait_lapses() {
    return [](Bench& b) { b.timings.dfu_wait_timeout = 1.5; };
}
Action vcp_wait_lapses() {
    return [](Bench& b) { b.timings.vcp_wait_timeout = 1.5; };
}
Action tool_mode(const QString& tool, const QString& mode) {
    return [tool, mode](Bench& b) { b.world->setToolMode(tool, mode); };
}
Action remove_tool(const QString& tool) {
    return [tool](Bench& b) { b.world->removeTool(tool); };
}

// A file outside the log folder that a link planted there points at; it must never change.
QString victim_path(const Bench& b) { return QDir(b.world->root()).filePath(QStringLiteral("victim.txt")); }
QString outside_dir(const Bench& b) { return QDir(b.world->root()).filePath(QStringLiteral("outside")); }

// The log file or its folder replaced by something no flush can write to, as another program or a
// standard user could do while the session runs. Root ignores permissions, so these are what stop it.
Action break_log(const QString& how) {
    return [how](Bench& b) {
        const QString file = log_file();
        const QString dir = log_dir();
        QFile::remove(file);
        if (how == QLatin1String("file is a folder")) {
            QDir().mkpath(file);
            b.on_restore([file] { QDir(file).removeRecursively(); });
        } else if (how == QLatin1String("file is a link")) {
            QFile::link(victim_path(b), file);
            b.on_restore([file] { QFile::remove(file); });
        } else if (how == QLatin1String("file is a FIFO")) {
            ::mkfifo(QFile::encodeName(file).constData(), 0666);
            b.on_restore([file] { QFile::remove(file); });
        } else if (how == QLatin1String("folder is a file")) {
            QDir(dir).removeRecursively();
            QFile blocker(dir);
            blocker.open(QIODevice::WriteOnly);
            b.on_restore([dir] { QFile::remove(dir); });
        } else if (how == QLatin1String("folder is a link")) {
            QDir(dir).removeRecursively();
            QFile::link(outside_dir(b), dir);
            b.on_restore([dir] { QFile::remove(dir); });
        }
    };
}

// Replaces the programmer with one that exits 0 at once and prints nothing, whatever it is asked.
Action do_nothing_programmer() {
    return [](Bench& b) {
        QFile file(b.world->programmerPath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    };
}

// Another updater on the same PC that keeps flushing sessions into the same log file from the moment
// of the strike until the session has been shown.
const char* const GO_FILE = "other-updater.go";
const char* const STOP_FILE = "other-updater.stop";

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void fault_end_to_end_data();
    void fault_end_to_end();

private:
    void add_rows_box();
    void add_rows_host();
    // The window after a session: ready for the next unit.
    void check_window_recovers(Bench& bench, const QString& log_before);
    // Checks the sessions another updater flushed meanwhile, and removes them from `log`.
    void check_and_strip_other_sessions(QString& log, int flushed);

    std::unique_ptr<QProcess> other_updater_;
};

void TestFaults::cleanup() {
    // A row that failed early leaves the other updater running; it must not outlive its row.
    if (other_updater_ && other_updater_->state() != QProcess::NotRunning) {
        other_updater_->kill();
        other_updater_->waitForFinished(10000);
    }
    other_updater_.reset();
}

void TestFaults::fault_end_to_end_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<Action>("arrange");     // before the window opens: box options, tool modes, timings
    QTest::addColumn<Strikes>("strikes");    // faults set off during the session
    QTest::addColumn<int>("close_at");       // close the window while this step runs (0 = header); -1 never
    QTest::addColumn<QString>("result");     // the result line, without time stamp and duration
    QTest::addColumn<bool>("in_file");       // whether the session reaches the log file
    QTest::addColumn<QStringList>("lines");  // lines the session leaves in the file, in this order
    QTest::addColumn<QStringList>("absent");
    rows_dealt = 0;
    if (in_group(1)) add_rows_box();
    if (in_group(2)) add_rows_host();
}

// Faults of the box and its port: unplugged, held by another program, babbling, and the window closed.
void TestFaults::add_rows_box() {
    const auto row = [](const char* name, const QString& face, const Strikes& strikes, const QString& res,
                        const QStringList& lines, const QStringList& absent = {}, const Action& arrange = nothing()) {
        if (!take_row()) return;
        QTest::newRow(name) << face << arrange << strikes << -1 << res << true << lines << absent;
    };
    const QString cannot_open = QStringLiteral("could not open port COM7");

    // ---- the box unplugged during each step ----
    row("unplugged: step 1, before its port opens", CUSTOMER, {{step_starts(1), unplug()}},
        result("FAIL", "2", "E_PORT_OPEN", "-", "-"),
        {"[WARN] step=1 GV check skipped: " + cannot_open, "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + cannot_open,
         "FAILURE DIAGNOSTIC DUMP — COM ports now", "  (no COM ports detected)"},
        {"STEP 3", "Unexpected error"});
    row("unplugged: step 1, with its port open", DEVELOPER, {{screen_line("GV attempt 1/3"), unplug()}},
        result("FAIL", "2", "E_PORT_OPEN", "-", "-"),
        {"[WARN] step=1 GV check skipped: ", "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + cannot_open},
        {"STEP 3", "Unexpected error", "Current firmware"});
    row("unplugged: step 2, before its port opens", CUSTOMER, {{step_starts(2), unplug()}},
        result("FAIL", "2", "E_PORT_OPEN", "0.310", "-"),
        {"[INFO] step=1 Current firmware: v0.310", "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + cannot_open},
        {"TX: DPL", "STEP 3"});
    row("unplugged: step 2, as DPL is sent", DEVELOPER, {{screen_line("TX: DPL"), unplug()}},
        result("FAIL", "2", "E_PORT_OPEN", "0.310", "-"),
        {"[INFO] step=2 TX: DPL", "[ERROR] step=2 reason=E_PORT_OPEN Cannot send DPL to COM7: "}, {"STEP 3"});
    row("unplugged: step 3, before the DFU device is seen", CUSTOMER, {{step_starts(3), unplug(BoxMode::Dfu)}},
        result("FAIL", "3", "E_DFU_NOT_FOUND", "0.310", "-"),
        {"    pnputil    : not found (rc=0, no 'VID_0483&PID_DF11' in output)",
         "[ERROR] step=3 reason=E_DFU_NOT_FOUND DFU device not detected.", "FAILURE DIAGNOSTIC DUMP — USB topology"},
        {"STEP 4"}, dfu_wait_lapses());
    row("unplugged: step 3, just after the DFU device showed", DEVELOPER,
        {{screen_line("✔  DFU device detected."), unplug(BoxMode::Dfu)}}, result("FAIL", "3", "E_DFU_DRIVER_INSTALL", "0.310", "-"),
        {"[INFO] step=3 ✔  DFU device detected.", "[WARN] step=3 DFU driver not installed — attempting silent install...",
         "[INFO] step=3 Driver install: pnputil succeeded.",
         "[ERROR] step=3 reason=E_DFU_DRIVER_INSTALL DFU device lost after driver install — try re-running the update."},
        {"STEP 4"});
    row("unplugged: step 4, as programming starts", CUSTOMER, {{step_starts(4), unplug(BoxMode::Dfu)}},
        result("FAIL", "4", "E_PROG_FAILED", "0.310", "-"),
        {"[ERROR] step=4   Error: Target device not found", "[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.",
         "[WARN] step=4 If the error says 'Target device not found', the DFU"},
        {"Programming complete.", "STEP 5"});
    row("unplugged: step 5, before the go command", CUSTOMER, {{step_starts(5), unplug(BoxMode::Dfu)}},
        result("FAIL", "6", "-", "0.310", "-"),
        {"[WARN] step=5 -g failed, trying -rst...",
         "[WARN] step=5 Both -g and -rst failed — device may have exited DFU already. Continuing.",
         "[WARN] step=6 COM7 did not re-enumerate."},
        {"STEP 7"}, vcp_wait_lapses());
    row("unplugged: step 6, as the box comes back", CUSTOMER, {{step_starts(6), unplug(BoxMode::App)}},
        result("FAIL", "6", "-", "0.310", "-"),
        {"[INFO] step=5 ✔  Go command accepted.", "[WARN] step=6 COM7 did not re-enumerate."}, {"STEP 7"},
        vcp_wait_lapses());
    row("unplugged: step 7, before its port opens", CUSTOMER, {{step_starts(7), unplug()}},
        result("FAIL", "7", "E_PORT_OPEN", "0.310", "-"),
        {"[INFO] step=6 ✔  COM7 is back.",
         "[ERROR] step=7 reason=E_PORT_OPEN Cannot open COM7 for GV after 5 attempts: " + cannot_open},
        {"Firmware version: v", "DONE"});
    row("unplugged: step 7, as GV is sent", DEVELOPER, {{screen_line("TX: GV"), unplug()}},
        result("FAIL", "7", "-", "0.310", "-"), {"[INFO] step=7 TX: GV", "[ERROR] step=7 Unexpected error: "},
        {"Firmware version: v", "DONE"});

    // ---- the port held by another program ----
    row("port held by another program: step 1 and on", CUSTOMER, {}, result("FAIL", "2", "E_PORT_OPEN", "-", "-"),
        {"[WARN] step=1 GV check skipped: " + cannot_open, "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + cannot_open},
        {"STEP 3"}, [](Bench& b) { b.options.behaviour = BoxBehaviour::PortHeld; });
    row("port held by another program: taken at step 2", CUSTOMER, {{step_starts(2), behave(BoxBehaviour::PortHeld)}},
        result("FAIL", "2", "E_PORT_OPEN", "0.310", "-"),
        {"[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + cannot_open}, {"TX: DPL", "STEP 3"});
    row("port held by another program: taken at step 7", DEVELOPER, {{step_starts(7), behave(BoxBehaviour::PortHeld)}},
        result("FAIL", "7", "E_PORT_OPEN", "0.310", "-"),
        {"[ERROR] step=7 reason=E_PORT_OPEN Cannot open COM7 for GV after 5 attempts: " + cannot_open}, {"DONE"});

    // ---- garbage or a flood of bytes in each listening window ----
    row("garbage in step 1's listening windows", CUSTOMER, {{step_starts(2), behave(BoxBehaviour::Normal)}},
        result("PASS", "7", "-", "-", "0.319"),
        {"[WARN] step=1 No GV response after multiple attempts — device may be in DFU or still booting. Continuing.",
         "[INFO] step=2 ✔  DPL acknowledged.", "[INFO] step=7 ✔  Firmware version: v0.319"},
        {"HW_DETECTED", "Unexpected error"}, [](Bench& b) { b.options.behaviour = BoxBehaviour::Garbage; });
    row("garbage in answer to DPL (step 2)", CUSTOMER, {{step_starts(2), behave(BoxBehaviour::Garbage)}},
        result("FAIL", "3", "E_DFU_NOT_FOUND", "0.310", "-"),
        {"[WARN] step=2 Unexpected DPL response (expected 'OK DPL On').",
         "[ERROR] step=3 reason=E_DFU_NOT_FOUND DFU device not detected."},
        {"STEP 4", "Unexpected error"}, dfu_wait_lapses());
    row("garbage in step 7's listening windows", CUSTOMER, {{step_starts(7), behave(BoxBehaviour::Garbage)}},
        result("PASS", "7", "-", "0.310", "-"),
        {"[WARN] step=7 Response received but RV not found.", "[WARN] step=7 GV did not return a version.",
         "[WARN] step=7 ⚠  Update complete but version not confirmed."},
        {"Firmware version: v", "Unexpected error"});
    row("flood in step 1's listening windows", CUSTOMER, {{step_starts(2), behave(BoxBehaviour::Normal)}}, PASS_LINE,
        {"[INFO] step=1 Current firmware: v0.310", "[INFO] step=7 ✔  Firmware version: v0.319"}, {"Unexpected error"},
        [](Bench& b) { b.options.behaviour = BoxBehaviour::Flood; });
    row("flood while DPL is answered (step 2)", DEVELOPER,
        {{step_starts(2), behave(BoxBehaviour::Flood)}, {step_starts(3), behave(BoxBehaviour::Normal)}}, PASS_LINE,
        {"[INFO] step=2 TX: DPL", "[INFO] step=3 ✔  DFU device detected.", "[INFO] step=7 ✔  Firmware version: v0.319"},
        {"Unexpected error"});
    row("flood in step 7's listening windows", CUSTOMER, {{step_starts(7), behave(BoxBehaviour::Flood)}}, PASS_LINE,
        {"[INFO] step=7 ✔  Firmware version: v0.319", "✔  Version matches expected v0.319."}, {"Unexpected error"});

    // ---- the window closed during each step ----
    const auto closed = [](const char* name, int step, const QString& res, const Action& arrange,
                           const Strikes& strikes = {}) {
        if (!take_row()) return;
        const QString step_part = step > 0 ? QStringLiteral("step=%1 ").arg(step) : QString();
        QTest::newRow(name) << CUSTOMER << arrange << strikes << step << res << true
                            << QStringList{QStringLiteral("[WARN] %1Window closed by user.").arg(step_part)} << QStringList{};
    };
    closed("window closed: diagnostics header", 0, result("ABORTED", "-", "window_closed", "-", "-"), [](Bench& b) {
        b.world->setToolMode(QStringLiteral("tasklist"), QStringLiteral("hang"));
        b.timings.tasklist_timeout = 2.0;
    });
    closed("window closed: step 1", 1, result("ABORTED", "1", "window_closed", "-", "-"),
           [](Bench& b) { b.options.behaviour = BoxBehaviour::Silent; });
    closed("window closed: step 2", 2, result("ABORTED", "2", "window_closed", "0.310", "-"), [](Bench& b) {
        b.options.behaviour = BoxBehaviour::DplWithoutAck;
        b.options.detachDelayMs = 1500;
        b.timings.dpl_read_timeout = 2.0;
    });
    closed("window closed: step 3", 3, result("ABORTED", "3", "window_closed", "0.310", "-"),
           [](Bench& b) { b.options.dfuAppearDelayMs = 2000; });
    closed("window closed: step 4", 4, result("ABORTED", "4", "window_closed", "0.310", "-"),
           tool_mode(QStringLiteral("programmer"), QStringLiteral("slow 0.1")));
    closed("window closed: step 5", 5, result("ABORTED", "5", "window_closed", "0.310", "-"),
           [](Bench& b) { b.timings.cli_timeout_s = 2.0; },
           // From the go command on the programmer hangs until its watchdog.
           {{status_shown("Verification complete."), tool_mode(QStringLiteral("programmer"), QStringLiteral("hang"))}});
    closed("window closed: step 6", 6, result("ABORTED", "6", "window_closed", "0.310", "-"),
           [](Bench& b) { b.options.bootDelayMs = 2000; });
    closed("window closed: step 7", 7, result("ABORTED", "7", "window_closed", "0.310", "-"),
           [](Bench& b) { b.timings.gv_attempts = {2.0, 0.2}; });
}

// Faults of the PC: the programmer, the Windows tools, the log folder, another updater.
void TestFaults::add_rows_host() {
    const auto row = [](const QString& name, const QString& face, const Action& arrange, const Strikes& strikes,
                        const QString& res, const QStringList& lines, const QStringList& absent = {}) {
        if (!take_row()) return;
        QTest::newRow(qPrintable(name)) << face << arrange << strikes << -1 << res << true << lines << absent;
    };

    // ---- the programmer ----
    row("programmer: removed after the start", CUSTOMER, nothing(),
        {{step_starts(1), remove_tool(QStringLiteral("programmer"))}}, result("FAIL", "4", "E_PROG_FAILED", "0.310", "-"),
        {"[INFO] step=3 ✔  DFU driver present.", "[ERROR] step=4 Could not launch: ",
         "[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED."},
        {"STEP 5", "Unexpected error"});
    row("programmer: cannot be started", CUSTOMER, nothing(),
        {{step_starts(1),
          [](Bench& b) {
              QFile::setPermissions(b.world->programmerPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
          }}},
        result("FAIL", "4", "-", "0.310", "-"), {"[ERROR] step=4 Unexpected error: could not start "},
        {"STEP 5", "Programming complete."});
    row("programmer: crashes mid-download", CUSTOMER, tool_mode(QStringLiteral("programmer"), QStringLiteral("crash")), {},
        result("FAIL", "4", "E_PROG_FAILED", "0.310", "-"),
        // It dies before any line worth keeping: the progress lines are for the developer's screen only.
        {"[INFO] step=3 ✔  DFU driver present.", "[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED."},
        {"File download complete", "Programming complete.", "STEP 5", "Unexpected error"});
    row("programmer: hangs on every command", DEVELOPER,
        [](Bench& b) {
            b.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("hang"));
            b.timings.cli_version_timeout = 0.7;
            b.timings.driver_probe_timeout = 0.7;
            b.timings.cli_timeout_s = 2.0;
        },
        {}, result("FAIL", "4", "E_CLI_TIMEOUT", "0.310", "-"),
        {"cube_version='?'", "[INFO] step=3 ✔  DFU driver present.",
         "[ERROR] step=4 reason=E_CLI_TIMEOUT CLI exceeded 2s — process killed. Command: ",
         "[ERROR] step=4 Programming FAILED."},
        {"STEP 5"});
    row("programmer: exits 0 without output, work done", CUSTOMER,
        tool_mode(QStringLiteral("programmer"), QStringLiteral("silent-ok")), {}, PASS_LINE,
        {"cube_version='?'", "[INFO] step=4 Programming complete.", "[INFO] step=5 ✔  Go command accepted."});
    row("programmer: exits 0 without output, nothing done", DEVELOPER,
        [](Bench& b) {
            do_nothing_programmer()(b);
            vcp_wait_lapses()(b);
        },
        {},
        result("FAIL", "6", "-", "0.310", "-"),
        {"cube_version='?'", "[INFO] step=4 Programming complete.", "[WARN] step=6 COM7 did not re-enumerate."},
        {"STEP 7"});

    // ---- each Windows tool missing, failing or hanging: the update still goes through ----
    struct ToolFault {
        const char* tool;
        const char* how;
        QStringList lines;
        QStringList absent;
    };
    const QList<ToolFault> tool_faults = {
        {"pnputil", "missing",
         {"  ERROR running pnputil: pnputil not found", "  ERROR running pnputil /enum-devices: pnputil not found",
          "    pnputil    : ERROR: FileNotFoundError (pnputil not found at "}},
        {"pnputil", "fail",
         {"  (no STM-related drivers found in driver store)", "  pnputil /enum-devices unavailable (exit 1)",
          "    pnputil    : failed (rc=1)"}},
        {"pnputil", "hang",
         {"  ERROR: pnputil /enum-drivers timed out after 0.4s", "  ERROR: pnputil /enum-devices timed out after 0.4s",
          "    pnputil    : ERROR: TimeoutExpired"}},
        {"powershell", "missing", {"    powershell : ERROR: FileNotFoundError (powershell not found at "}},
        {"powershell", "fail", {"    powershell : not found (Get-PnpDevice exited 1)"}},
        {"powershell", "hang", {"    powershell : ERROR: TimeoutExpired"}},
        {"wmic", "missing", {"    wmic       : ERROR: FileNotFoundError (wmic not found at "}},
        {"wmic", "fail", {"    wmic       : failed (rc=1)"}},
        {"wmic", "hang", {"    wmic       : ERROR: TimeoutExpired"}},
        {"tasklist", "missing", {"DIAGNOSTIC INFO — STM/DFU-related processes", "  ERROR running tasklist: tasklist not found"}},
        {"tasklist", "fail", {"DIAGNOSTIC INFO — STM/DFU-related processes", "DIAGNOSTIC INFO — COM ports baseline"}},
        {"tasklist", "hang", {"DIAGNOSTIC INFO — STM/DFU-related processes", "  ERROR: tasklist timed out after 0.4s"}},
        {"cmd", "missing", {"  Admin:       True", "DIAGNOSTIC INFO — STM-related drivers"}, {"  Windows:     "}},
        {"cmd", "fail", {"  Admin:       True", "DIAGNOSTIC INFO — STM-related drivers"}, {"  Windows:     Microsoft Windows"}},
        {"cmd", "hang", {"  Admin:       True", "DIAGNOSTIC INFO — STM-related drivers"}, {"  Windows:     "}},
    };
    for (const ToolFault& fault : tool_faults) {
        const QString tool = QLatin1String(fault.tool);
        const QString how = QLatin1String(fault.how);
        const Action arrange = [tool, how](Bench& b) {
            if (how == QLatin1String("missing")) {
                b.world->removeTool(tool);
            } else {
                b.world->setToolMode(tool, how);
                if (how == QLatin1String("hang")) shorten_tool_limits(b.timings, tool, 0.4);
            }
        };
        row(QStringLiteral("%1 %2").arg(tool, how), CUSTOMER, arrange, {}, PASS_LINE,
            fault.lines + QStringList{"[INFO] step=3 ✔  DFU device detected.", "[INFO] step=7 ✔  Firmware version: v0.319"},
            fault.absent + QStringList{"Unexpected error"});
    }
    row("no tool can see the DFU device", CUSTOMER,
        [](Bench& b) {
            // Nor Plug and Play in process (a platform without the query).
            b.world->setToolMode(QStringLiteral("cfgmgr"), QStringLiteral("absent"));
            for (const char* tool : {"pnputil", "powershell", "wmic"}) b.world->removeTool(QLatin1String(tool));
            dfu_wait_lapses()(b);
        },
        {}, result("FAIL", "3", "E_DFU_NOT_FOUND", "0.310", "-"),
        {"    portlist   : not found (0 ports enumerated)", "    pnputil    : ERROR: FileNotFoundError (pnputil not found at ",
         "    powershell : ERROR: FileNotFoundError (powershell not found at ",
         "    wmic       : ERROR: FileNotFoundError (wmic not found at ",
         "[ERROR] step=3 reason=E_DFU_NOT_FOUND DFU device not detected."},
        {"STEP 4"});

    // ---- the log folder unwritable by the time the session flushes: the lines are lost, nothing else ----
    for (const char* how : {"file is a folder", "file is a link", "file is a FIFO", "folder is a file", "folder is a link"}) {
        if (!take_row()) continue;
        QTest::newRow(qPrintable(QStringLiteral("log %1 before the flush").arg(QLatin1String(how))))
            << DEVELOPER << nothing() << Strikes{{step_starts(7), break_log(QLatin1String(how))}} << -1 << PASS_LINE
            << false << QStringList{} << QStringList{};
    }

    // ---- another updater flushing into the same log file at the same moment ----
    row("another updater flushes into the same log file", CUSTOMER,
        [this](Bench& b) {
            other_updater_ = std::make_unique<QProcess>();
            other_updater_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const QDir root(b.world->root());
            other_updater_->start(QStringLiteral(ORVI_FLUSH_HELPER),
                                  {log_dir(), QStringLiteral("other"), QStringLiteral("100"),
                                   root.filePath(QLatin1String(GO_FILE)), root.filePath(QLatin1String(STOP_FILE))});
        },
        {{step_starts(7),
          [](Bench& b) { QFile(QDir(b.world->root()).filePath(QLatin1String(GO_FILE))).open(QIODevice::WriteOnly); }}},
        PASS_LINE, {"[INFO] step=7 ✔  Firmware version: v0.319"});
}

void TestFaults::fault_end_to_end() {
    QFETCH(QString, face);
    QFETCH(Action, arrange);
    QFETCH(Strikes, strikes);
    QFETCH(int, close_at);
    QFETCH(QString, result);
    QFETCH(bool, in_file);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);

    Bench bench(face);
    QVERIFY2(bench.world->isValid(), qPrintable(bench.world->errorString()));
    {
        QFile victim(victim_path(bench));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
    }
    QVERIFY(QDir().mkpath(outside_dir(bench)));
    arrange(bench);
    QVERIFY(bench.open(strikes));
    bench.start();
    QVERIFY(bench.session->running());

    if (close_at >= 0) {
        // Closed as the user would, while the step runs; the window goes away at once, the worker is
        // abandoned and ends on its own.
        const auto step_running = [&] {
            if (close_at == 0) return !bench.world->toolLog(QStringLiteral("tasklist")).isEmpty();
            return step_number(bench.session->active_step()) == close_at;
        };
        QVERIFY(QTest::qWaitFor(step_running, 30000));
        bench.app->close();
        QVERIFY(!bench.app->isVisible());
        bench.app.reset();
        QVERIFY(bench.session->wait_for_worker(60000));
    } else {
        QVERIFY(bench.wait_outcome());
        QCOMPARE(bench.view->outcomes(), 1);
    }
    QVERIFY2(bench.view->all_fired(), "a strike never happened");
    QVERIFY(!bench.session->running());

    if (other_updater_) {
        QFile(QDir(bench.world->root()).filePath(QLatin1String(STOP_FILE))).open(QIODevice::WriteOnly);
        QVERIFY(other_updater_->waitForFinished(30000));
        QCOMPARE(other_updater_->exitCode(), 0);
    }

    // The log file: well formed, and exactly one whole session with exactly one result line.
    const QByteArray bytes = bench.log_bytes();
    QVERIFY2(well_formed(bytes), "the log file is not whole UTF-8 lines ending in CR LF");
    QString log = QString::fromUtf8(bytes);
    if (other_updater_) check_and_strip_other_sessions(log, other_updater_->readAllStandardOutput().trimmed().toInt());
    if (QTest::currentTestFailed()) return;
    if (in_file) {
        QCOMPARE(count_of(log, QStringLiteral("SESSION START")), 1);
        QCOMPARE(result_lines(log), QStringList{result});
        const QString end = QStringLiteral("========== SESSION END  result=%1 ==========\r\n").arg(result.section(' ', 1, 1));
        QCOMPARE(count_of(log, QStringLiteral("SESSION END")), 1);
        QVERIFY2(log.endsWith(end), qPrintable(QStringLiteral("lines after the session end:\n") + log.right(1500)));
        QVERIFY2(log.indexOf(QStringLiteral("SESSION START")) < log.indexOf(QStringLiteral("RESULT: ")), "result before start");
        const QString missing = missing_in_order(log, lines);
        if (!missing.isEmpty()) qInfo().noquote() << log;
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        for (const QString& line : absent) QVERIFY2(!log.contains(line), qPrintable(QStringLiteral("unexpected: ") + line));
    } else {
        QVERIFY2(!log.contains(QStringLiteral("SESSION START")), qPrintable(log.left(500)));
    }
    // The window tells the same outcome, whether or not the log could be written.
    const bool passed = result.startsWith(QLatin1String("RESULT: PASS"));
    if (bench.app && bench.developer()) {
        QCOMPARE(bench.dev()->status_label()->text(), passed ? QStringLiteral("✔  Complete") : QStringLiteral("✘  Failed / Aborted"));
    } else if (bench.app) {
        const QString shown = bench.customer()->main_text();
        QVERIFY2(passed ? shown.startsWith(QStringLiteral("✔  Firmware")) : shown == QStringLiteral("✘  Update failed."),
                 qPrintable(shown));
    }
    // Nothing written through a planted link, and no tool left running.
    {
        QFile victim(victim_path(bench));
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("precious"));
    }
    QCOMPARE(QDir(outside_dir(bench)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    QTRY_COMPARE_WITH_TIMEOUT(leftover_processes(bench.world->root()), QStringList{}, 10000);

    check_window_recovers(bench, log);
}

void TestFaults::check_window_recovers(Bench& bench, const QString& log_before) {
    bench.restore();
    if (!bench.app) {
        // The window was closed: the program ended. Started again, it finds the box at once.
        QVERIFY(bench.box().waitForMode(BoxMode::App, 10000));
        QVERIFY(bench.open_window({}));
        QCOMPARE(bench.customer()->device_status_text(), QStringLiteral("✔  Device found: COM7"));
        return;
    }
    QPushButton* run = bench.run_button();
    QVERIFY(bench.box().waitForMode(BoxMode::App, 10000));
    if (!bench.developer()) {
        QCOMPARE(run->text(), QStringLiteral("▶  START NEW UPDATE"));
        QVERIFY(run->isEnabled());
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bench.customer()->device_status_text(), QStringLiteral("✔  Device found: COM7"), 10000);
        QVERIFY(run->isEnabled());
        QCOMPARE(run->text(), QStringLiteral("▶  START UPDATE"));
        return;
    }
    // Developer: the start button is back and a second session runs to its end.
    QVERIFY(run->isEnabled());
    QVERIFY(bench.select_box_port());
    bench.start();
    QVERIFY(bench.wait_outcome(2));
    const QString log = bench.log_text();
    QVERIFY2(log.startsWith(log_before), "the first session's lines changed");
    const QString second = log.mid(log_before.size());
    QCOMPARE(count_of(second, QStringLiteral("SESSION START")), 1);
    const QStringList results = result_lines(second);
    QCOMPARE(results.size(), 1);
    QVERIFY2(results.first().startsWith(QLatin1String("RESULT: PASS  step=7  reason=-  fw_pre=0.3")) &&
                 results.first().endsWith(QLatin1String("fw_post=0.319")),
             qPrintable(results.first()));
    QVERIFY(second.endsWith(QStringLiteral("========== SESSION END  result=PASS ==========\r\n")));
}

void TestFaults::check_and_strip_other_sessions(QString& log, int flushed) {
    // This session's lines are one unbroken run: nothing of the other updater between its start and end.
    static const QRegularExpression ours(QStringLiteral("SESSION START  \\d{4}-"));
    const qsizetype our_start = log.indexOf(ours);
    const qsizetype our_end = log.indexOf(QStringLiteral("SESSION END  result="));
    QVERIFY2(our_start >= 0 && our_end > our_start, "this session is not in the file");
    QVERIFY2(!log.mid(our_start, our_end - our_start).contains(QStringLiteral("helper=")),
             "the other updater's lines inside this session");
    // It was flushing before this session's flush and went on after it: the two met in the file.
    QVERIFY2(log.indexOf(QStringLiteral("helper=other")) < our_start, "the other updater started too late");
    QVERIFY2(log.lastIndexOf(QStringLiteral("helper=other")) > our_end, "the other updater stopped too early");
    // Each of the other updater's sessions must be one unbroken run of its numbered lines.
    static const QRegularExpression start(QStringLiteral("\r\n========== SESSION START  helper=other  n=(\\d+) ==========\r\n"));
    int sessions = 0;
    for (auto match = start.match(log); match.hasMatch(); match = start.match(log)) {
        const QString n = match.captured(1);
        const QString end = QStringLiteral("========== SESSION END  helper=other  n=%1 ==========\r\n").arg(n);
        const qsizetype end_at = log.indexOf(end, match.capturedEnd());
        QVERIFY2(end_at > 0, qPrintable(QStringLiteral("session %1 of the other updater has no end").arg(n)));
        const QStringList body = log.mid(match.capturedEnd(), end_at - match.capturedEnd()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(body.size(), 100);
        for (int i = 0; i < body.size(); ++i) {
            QVERIFY2(body[i].contains(QStringLiteral("helper=other n=%1 line=%2 ").arg(n).arg(i)),
                     qPrintable(QStringLiteral("session %1 of the other updater is broken at line %2: %3").arg(n).arg(i).arg(body[i].left(200))));
        }
        log.remove(match.capturedStart(), end_at + end.size() - match.capturedStart());
        ++sessions;
    }
    QCOMPARE(sessions, flushed);  // none lost
    QVERIFY2(!log.contains(QStringLiteral("helper=")), "a line of the other updater outside its sessions");
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
