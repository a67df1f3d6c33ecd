// The record of a box left in DFU mode survives a process that never reaches its end. The console face's
// sim flavour runs as a real child process against the box emulator and is killed outright (SIGKILL: no
// handler, no closing lines) as it reports each of steps 1 to 7 active. A fresh record must exist exactly
// when the kill came after the box left its COM port and before the updater saw it come back, and the
// next start must then offer the repair. Every step is slowed through the sim's timings (or the box's and
// the programmer's own delays) so that the kill surely lands inside it.
//
// A SIGKILLed updater leaves its children (the programmer stand-in) running: this test is their subreaper,
// kills and reaps whatever is left after each run, and fails if anything outlives it.
#include "cli/cli_events.h"
#include "session/dfu_record.h"
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using orvi::sim::BoxMode;
using orvi::sim::BoxOptions;
using orvi::sim::SimWorld;

using orvi::test::step_trail;

namespace {

// Short limits, and each step long enough to be hit: step 1 and 2 wait after opening the port (step 2
// before DPL goes out), step 3 after the DFU device appeared, step 4 programs slowly, step 5 follows the
// programmer's -g (held open by the stand-in), step 6 waits for a box that takes 3 s to boot, step 7 waits before its first GV.
const QString KILL_TIMINGS = QStringLiteral(
    "sleep_slice=0.01;pre_gv_attempts=0/0.1/0.1;gv_attempts=3/0.2/0.2/0.2/0.2;gv_read_secs=0.5;"
    "port_open_attempts=0/0.1/0.2/0.2/0.2;gv_read_timeout=0.05;empty_read_pause=0.02;pre_gv_settle=1.5;"
    "dpl_settle=1.5;dpl_vcp_check_delay=0.05;dpl_read_timeout=0.5;dfu_wait_timeout=5;vcp_wait_timeout=8;"
    "wait_poll_interval=0.05;dfu_settle=1.5;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;"
    "scan_interval_ms=100;abort_tick_ms=100;probe_settle=0.02;probe_timeout=0.3");
// The fast timings of a repair run at the next start.
const QString REPAIR_TIMINGS = QStringLiteral(
    "sleep_slice=0.01;gv_attempts=0.2/0.2/0.2/0.2/0.2;gv_read_secs=0.5;port_open_attempts=0/0.1/0.2/0.2/0.2;"
    "gv_read_timeout=0.05;empty_read_pause=0.02;dfu_wait_timeout=5;vcp_wait_timeout=8;wait_poll_interval=0.05;"
    "dfu_settle=0.05;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;scan_interval_ms=100;"
    "probe_settle=0.02;probe_timeout=0.3");

// The processes whose parent is this test: after a run, only orphans the updater left behind.
QList<pid_t> own_children() {
    QList<pid_t> found;
    const pid_t self = ::getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&numeric));
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses; the last ')' ends it.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == self) found << pid;
    }
    return found;
}

// Kills and reaps every orphan (with its process group: the updater starts each tool in a group of its
// own), until none is left; their own children are adopted in turn and go the same way.
int reap_orphans() {
    int reaped = 0;
    for (int round = 0; round < 50; ++round) {
        const QList<pid_t> children = own_children();
        if (children.isEmpty()) break;
        for (const pid_t pid : children) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            if (::waitpid(pid, nullptr, 0) == pid) ++reaped;
        }
    }
    return reaped;
}

// One run of the console face, killed outright as it reports `kill_step` active (0: never).
struct KilledRun {
    bool struck = false;
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QList<QJsonObject> events;
};

KilledRun run_cli(const QProcessEnvironment& env, const QStringList& args, int kill_step, int timeout_ms) {
    KilledRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    QByteArray pending;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        pending += process.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(pending.left(end));
            pending.remove(0, end + 1);
            if (!doc.isObject()) continue;
            const QJsonObject e = doc.object();
            run.events << e;
            if (!run.struck && kill_step && e.value(QStringLiteral("event")).toString() == QLatin1String("step") &&
                e.value(QStringLiteral("step")).toInt() == kill_step &&
                e.value(QStringLiteral("state")).toString() == QLatin1String("active")) {
                run.struck = true;
                ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            }
        }
    });
    process.start(QStringLiteral(ORVI_CLI_SIM), args);
    if (!process.waitForStarted(10000)) return run;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.status = process.exitStatus();
    run.exit_code = process.exitCode();
    return run;
}

}  // namespace

class TestCliKillTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void killed_in_each_step_leaves_a_record_exactly_while_the_box_is_away_data();
    void killed_in_each_step_leaves_a_record_exactly_while_the_box_is_away();
};

void TestCliKillTable::initTestCase() {
    // Orphans of the killed updater are adopted by this process, so the test can end them.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void TestCliKillTable::cleanup() {
    reap_orphans();
    QVERIFY2(own_children().isEmpty(), "a child of the killed updater outlived it");
}

void TestCliKillTable::killed_in_each_step_leaves_a_record_exactly_while_the_box_is_away_data() {
    QTest::addColumn<int>("kill_step");
    QTest::addColumn<bool>("record");       // a fresh record after the kill
    QTest::addColumn<bool>("box_in_dfu");  // the box surely stays in DFU mode: the next start repairs it

    QTest::newRow("step 1: box untouched") << 1 << false << false;
    QTest::newRow("step 2: before DPL went out") << 2 << false << false;
    QTest::newRow("step 3: waiting for the DFU device") << 3 << true << true;
    QTest::newRow("step 4: programming") << 4 << true << true;
    QTest::newRow("step 5: go command") << 5 << true << false;
    QTest::newRow("step 6: waiting for the COM port") << 6 << true << false;
    QTest::newRow("step 7: the box is back") << 7 << false << false;
}

void TestCliKillTable::killed_in_each_step_leaves_a_record_exactly_while_the_box_is_away() {
    QFETCH(int, kill_step);
    QFETCH(bool, record);
    QFETCH(bool, box_in_dfu);

    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.detachDelayMs = 200;
    options.bootDelayMs = 3000;
    world.addBox(options);
    QVERIFY(world.box().waitForMode(BoxMode::App, 10000));
    if (kill_step == 4) world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.5"));
    // The go command alone is over in a moment: held open so that the kill surely lands inside step 5.
    if (kill_step == 5) world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow-go 3"));
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), KILL_TIMINGS);
    const QString record_path =
        QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs/") + orvi::DFU_RECORD_FILE_NAME);

    const KilledRun killed = run_cli(env, {QStringLiteral("--json")}, kill_step, 120000);
    QVERIFY2(killed.struck, qPrintable(step_trail(killed.events).join(QLatin1Char(' '))));
    QCOMPARE(killed.status, QProcess::CrashExit);
    // The kill landed inside the step: nothing after its start was reported.
    QCOMPARE(step_trail(killed.events).last(), QStringLiteral("%1:active").arg(kill_step));
    reap_orphans();

    QFile file(record_path);
    QCOMPARE(file.exists(), record);
    if (kill_step <= 2) {
        QCOMPARE(world.box().dplCount(), 0);
        QCOMPARE(world.box().mode(), BoxMode::App);
    }
    if (!record) return;

    QVERIFY(file.open(QIODevice::ReadOnly));
    QString problem;
    const auto parsed = orvi::parse_dfu_record(file.readAll(), &problem);
    QVERIFY2(parsed, qPrintable(problem));
    QVERIFY(orvi::dfu_record_is_fresh(*parsed));
    QCOMPARE(parsed->port, QStringLiteral("COM7"));
    QCOMPARE(parsed->fw_pre.value_or(QString()), QStringLiteral("0.310"));
    QCOMPARE(parsed->reason, orvi::DFU_RECORD_REASON_INTERRUPTED);
    if (!box_in_dfu) return;

    // The next start finds the box in DFU mode with its record and repairs it.
    QVERIFY(world.box().waitForMode(BoxMode::Dfu, 10000));
    world.setToolMode(QStringLiteral("programmer"), QString());
    QProcessEnvironment repair_env = world.processEnvironment();
    repair_env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), REPAIR_TIMINGS);
    const KilledRun repaired = run_cli(repair_env, {QStringLiteral("--repair"), QStringLiteral("--json")}, 0, 120000);
    QCOMPARE(repaired.exit_code, 0);
    const QStringList trail = step_trail(repaired.events);
    QVERIFY2(trail.mid(0, 3) == (QStringList{"1:skipped", "2:skipped", "3:active"}), qPrintable(trail.join(QLatin1Char(' '))));
    QCOMPARE(repaired.events.last().value(QStringLiteral("result")).toString(), QStringLiteral("PASS"));
    QCOMPARE(world.box().version(), QStringLiteral("0.319"));
    QVERIFY2(!QFile::exists(record_path), "the repair left the record behind");
}

QTEST_GUILESS_MAIN(TestCliKillTable)
#include "test_cli_kill_table.moc"
