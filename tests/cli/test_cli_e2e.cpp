// The console face end to end: orvi-updater-cli-sim runs as a child process against the box emulator (in
// this process, on a pseudo-terminal) and the programmer and Windows tool stand-ins. Its limits are
// shortened through the sim flavour's timing variable; signals are sent when the child reports the step
// they are meant to land in, never after a fixed wait.
#include "cli/cli_events.h"
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using orvi::sim::BoxBehaviour;
using orvi::sim::BoxOptions;
using orvi::sim::SimWorld;

Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

using orvi::test::step_trail;

namespace {

// Every limit of a session shortened: a whole update takes a few seconds.
const QString FAST_TIMINGS = QStringLiteral(
    "sleep_slice=0.01;pre_gv_attempts=0/0.1/0.1;gv_attempts=0.1/0.2/0.2/0.2/0.2;gv_read_secs=0.3;"
    "port_open_attempts=0/0.1/0.2/0.2/0.2;gv_read_timeout=0.05;empty_read_pause=0.02;pre_gv_settle=0.05;"
    "dpl_settle=0.05;dpl_vcp_check_delay=0.05;dpl_read_timeout=0.5;dfu_wait_timeout=5;vcp_wait_timeout=5;"
    "wait_poll_interval=0.05;dfu_settle=0.05;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;"
    "scan_interval_ms=100;abort_tick_ms=100;probe_settle=0.02;probe_timeout=0.3");

// When to send a signal: as the child reports step `step` active (or, for a second Ctrl-C, its abort).
struct Strike {
    int signal = 0;
    int step = 0;
    bool again_on_abort = false;  // a second SIGINT once the child has reported the graceful abort
    QString read_at_strike;       // a file whose content is taken just before the signal goes
    QString at_line;              // instead of a step: the first line of output holding this text
};

// One run of the console face, its events as they arrive.
class CliChild {
public:
    CliChild(const QProcessEnvironment& env, Strike strike) : strike_(strike) {
        process_.setProcessEnvironment(env);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read_lines(); });
    }
    ~CliChild() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool run(const QStringList& args, int timeout_ms) {
        process_.start(QStringLiteral(ORVI_CLI_SIM), args);
        if (!process_.waitForStarted(10000)) return false;
        if (!QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, timeout_ms)) return false;
        read_lines();
        if (!pending_.isEmpty()) bad_lines_ << QString::fromUtf8(pending_);
        return true;
    }

    int exit_code() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    QString stderr_text() { return QString::fromUtf8(process_.readAllStandardError()); }
    const QList<QJsonObject>& events() const { return events_; }
    const QStringList& lines() const { return lines_; }  // standard output, line by line
    const QStringList& bad_lines() const { return bad_lines_; }
    bool struck() const { return struck_; }
    // The content of Strike::read_at_strike when the signal went (null: no such file then).
    const QString& read_at_strike() const { return read_at_strike_; }
    QList<QJsonObject> events_of(const QString& kind) const {
        QList<QJsonObject> found;
        for (const QJsonObject& e : events_) {
            if (e.value(QStringLiteral("event")).toString() == kind) found << e;
        }
        return found;
    }

private:
    void read_lines() {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            lines_ << QString::fromUtf8(line);
            if (strike_.signal && !strike_.at_line.isEmpty() && !struck_ && lines_.last().contains(strike_.at_line)) {
                struck_ = true;
                ::kill(pid_t(process_.processId()), strike_.signal);
            }
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                bad_lines_ << QString::fromUtf8(line);
                continue;
            }
            events_ << doc.object();
            strike_if_due(doc.object());
        }
    }

    void strike_if_due(const QJsonObject& e) {
        if (!strike_.signal || !strike_.at_line.isEmpty()) return;
        const QString kind = e.value(QStringLiteral("event")).toString();
        if (!struck_ && kind == QLatin1String("step") && e.value(QStringLiteral("step")).toInt() == strike_.step &&
            e.value(QStringLiteral("state")).toString() == QLatin1String("active")) {
            struck_ = true;
            if (!strike_.read_at_strike.isEmpty()) {
                QFile file(strike_.read_at_strike);
                if (file.open(QIODevice::ReadOnly)) read_at_strike_ = QString::fromUtf8(file.readAll());
            }
            ::kill(pid_t(process_.processId()), strike_.signal);
        } else if (strike_.again_on_abort && !struck_again_ && kind == QLatin1String("abort") &&
                   e.value(QStringLiteral("kind")).toString() == QLatin1String("graceful")) {
            struck_again_ = true;
            ::kill(pid_t(process_.processId()), SIGINT);
        }
    }

    QProcess process_;
    Strike strike_;
    bool struck_ = false;
    bool struck_again_ = false;
    QString read_at_strike_;
    QByteArray pending_;
    QList<QJsonObject> events_;
    QStringList lines_;
    QStringList bad_lines_;
};

QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QJsonValue null_if_dash(const QString& text) {
    return text == QLatin1String("-") ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

}  // namespace

class TestCliE2E : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void session_outcomes_and_exit_codes_data();
    void session_outcomes_and_exit_codes();
    void repair_after_a_failed_programming();
    void repair_without_a_record_needs_yes();
    void the_end_of_the_windows_session_closes_like_the_terminal();
    void pc_check_reports_without_touching_anything();
    void the_result_comes_last_data();
    void the_result_comes_last();
    void list_says_why_a_port_is_not_a_box();
    void without_a_simulated_machine_nothing_runs_data();
    void without_a_simulated_machine_nothing_runs();
    void pc_check_reports_the_folders_as_found();
    void without_administrator_rights_data();
    void without_administrator_rights();
};

namespace {

struct Run {
    int exit_code = -1;
    QList<QJsonObject> events;
    QStringList bad_lines;
};

Run run_cli(const SimWorld& world, const QStringList& args) {
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
    CliChild child(env, Strike{});
    Run run;
    if (!child.run(args, 120000)) return run;
    run.exit_code = child.exit_code();
    run.events = child.events();
    run.bad_lines = child.bad_lines();
    return run;
}

}  // namespace

// The first update's programming fails and leaves the box in DFU mode with a record; --repair then programs
// it from step 3, steps 1 and 2 reported as skipped, and the result carries the version from the record.
void TestCliE2E::repair_after_a_failed_programming() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.detachDelayMs = 200;
    world.addBox(options);

    world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    const Run failed = run_cli(world, {QStringLiteral("--json")});
    QCOMPARE(failed.exit_code, 1);
    QCOMPARE(failed.events.last().value(QStringLiteral("reason")).toString(), QStringLiteral("E_PROG_FAILED"));
    QVERIFY(world.box().waitForMode(orvi::sim::BoxMode::Dfu, 5000));

    world.setToolMode(QStringLiteral("programmer"), QString());
    const Run repaired = run_cli(world, {QStringLiteral("--repair"), QStringLiteral("--json")});
    QVERIFY2(repaired.bad_lines.isEmpty(), qPrintable(repaired.bad_lines.join(QLatin1Char('\n'))));
    QCOMPARE(repaired.exit_code, 0);
    const QJsonObject result = repaired.events.last();
    QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("PASS"));
    QCOMPARE(result.value(QStringLiteral("fw_pre")).toString(), QStringLiteral("0.310"));
    QCOMPARE(result.value(QStringLiteral("fw_post")).toString(), QStringLiteral("0.319"));
    const QStringList trail = step_trail(repaired.events);
    QVERIFY2(trail.mid(0, 3) == (QStringList{"1:skipped", "2:skipped", "3:active"}), qPrintable(trail.join(QLatin1Char(' '))));
    QVERIFY(trail.contains(QStringLiteral("7:done")));
    QCOMPARE(world.box().version(), QStringLiteral("0.319"));
}

// Without a record any STM32 in DFU mode looks the same: --repair alone refuses, --repair --yes programs it.
void TestCliE2E::repair_without_a_record_needs_yes() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.startInDfu = true;
    world.addBox(options);

    const Run refused = run_cli(world, {QStringLiteral("--repair"), QStringLiteral("--json")});
    QCOMPARE(refused.exit_code, 64);
    QCOMPARE(refused.events.last().value(QStringLiteral("reason")).toString(), QStringLiteral("no_record"));
    QCOMPARE(world.box().mode(), orvi::sim::BoxMode::Dfu);  // nothing programmed

    const Run confirmed = run_cli(world, {QStringLiteral("--repair"), QStringLiteral("--yes"), QStringLiteral("--json")});
    QCOMPARE(confirmed.exit_code, 0);
    QCOMPARE(confirmed.events.last().value(QStringLiteral("result")).toString(), QStringLiteral("PASS"));
    QCOMPARE(step_trail(confirmed.events).mid(0, 2), (QStringList{"1:skipped", "2:skipped"}));
}

// The end of the Windows session reaches the console face through its hidden window; the simulated host
// stands SIGUSR1 in for it and shows the shutdown block reason as a file. Ending it while the box is being
// programmed closes the session as a closed terminal does, once, and leaves the record of the box in DFU
// mode; the block reason, held since step 2, is gone.
void TestCliE2E::the_end_of_the_windows_session_closes_like_the_terminal() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.detachDelayMs = 200;
    world.addBox(options);
    world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow"));
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
    const QString block_file = QDir(world.root()).filePath(QStringLiteral("shutdown_block_reason"));

    CliChild child(env, Strike{SIGUSR1, 4, false, block_file});
    QVERIFY(child.run({QStringLiteral("--json")}, 120000));
    QVERIFY(child.struck());
    QCOMPARE(child.read_at_strike(), QStringLiteral("Updating the Orvi box — do not turn off the computer"));
    QVERIFY2(!QFile::exists(block_file), "the block reason outlived the session");

    QCOMPARE(child.exit_code(), 2);
    QCOMPARE(child.events_of(QStringLiteral("result")).size(), 1);
    const QJsonObject last = child.events().last();
    QCOMPARE(last.value(QStringLiteral("result")).toString(), QStringLiteral("ABORTED"));
    QCOMPARE(last.value(QStringLiteral("reason")).toString(), QStringLiteral("window_closed"));
    const QString log = read_text(last.value(QStringLiteral("log_file")).toString());
    QCOMPARE(log.count(QStringLiteral("] [INFO] RESULT: ")), 1);
    QVERIFY2(log.contains(QStringLiteral("RESULT: ABORTED  step=4  reason=window_closed  fw_pre=0.310")), qPrintable(log.right(1500)));
    QVERIFY(log.trimmed().endsWith(QStringLiteral("========== SESSION END  result=ABORTED ==========")));
    const QString record = read_text(QDir(QFileInfo(last.value(QStringLiteral("log_file")).toString()).path())
                                         .filePath(QStringLiteral("orvi_box_in_dfu.txt")));
    QVERIFY2(record.contains(QStringLiteral("window_closed")), qPrintable(record));
    QCOMPARE(world.box().mode(), orvi::sim::BoxMode::Dfu);
}

// --check-pc reports the host as the program sees it (the box's port, the box in DFU mode, the tools and
// the programmer's version) and writes the same report beside the log, while nothing is changed: no byte
// goes to the box, the programmer is only asked for its version and no driver is installed.
void TestCliE2E::pc_check_reports_without_touching_anything() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    BoxOptions options;
    options.dfuDriverInstalled = false;
    world.addBox(options);
    world.removeTool(QStringLiteral("wmic"));
    QVERIFY(world.box().waitForMode(orvi::sim::BoxMode::App, 10000));

    const auto check = [&world](QString* out) {
        QProcess process;
        QProcessEnvironment env = world.processEnvironment();
        env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVI_CLI_SIM), {QStringLiteral("--check-pc")});
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
        *out = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitCode();
    };
    QString out;
    QCOMPARE(check(&out), 0);

    const QString box_line = QStringLiteral("%1  \"%2\"  USB 0483:5740").arg(world.box().device(), world.box().description());
    QVERIFY2(out.contains(box_line), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("an Orvi box's port")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Administrator: yes")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("logs: CHOSEN")), qPrintable(out));
    // Each tool with its result; the missing one said so.
    QVERIFY2(QRegularExpression(QStringLiteral("pnputil /enum-drivers: .*pnputil\\S*\\n  command: /enum-drivers\\n  "
                                               "result:  ran, exit code 0\\n  output:  \\d+ lines, UTF-8"))
                 .match(out)
                 .hasMatch(),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("wmic (USB devices): (missing)\n  command: path Win32_USBControllerDevice get "
                                         "Dependent\n  result:  not found")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("tasklist: ")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("cmd /c ver: ")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("PowerShell module path it uses")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Count: 0")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Version: STM32CubeProgrammer version")), qPrintable(out));

    // The same report beside the log.
    const QRegularExpressionMatch written = QRegularExpression(QStringLiteral("Report written to (.+)\n")).match(out);
    QVERIFY2(written.hasMatch(), qPrintable(out));
    const QString file = written.captured(1);
    QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("orvi_pc_check.txt"));
    QCOMPARE(QFileInfo(file).absolutePath(),
             QFileInfo(QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs/x"))).absolutePath());
    QCOMPARE(read_text(file) + QStringLiteral("Report written to %1\n").arg(file), out);

    // The box in DFU mode is seen and counted, its missing driver left missing.
    world.box().enterDfu();
    QVERIFY(world.box().waitForMode(orvi::sim::BoxMode::Dfu, 10000));
    QCOMPARE(check(&out), 0);
    QVERIFY2(out.contains(QStringLiteral("pnputil: FOUND")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Count: 1")), qPrintable(out));

    // Nothing touched or changed.
    QVERIFY(world.box().receivedBytes().isEmpty());
    QCOMPARE(world.box().gvCount(), 0);
    QCOMPARE(world.box().mode(), orvi::sim::BoxMode::Dfu);
    QVERIFY(!world.box().dfuDriverInstalled());
    QCOMPARE(world.toolLog(QStringLiteral("programmer")), (QStringList{QStringLiteral("--version"), QStringLiteral("--version")}));
    for (const QString& run : world.toolLog(QStringLiteral("pnputil"))) {
        QVERIFY2(!run.contains(QStringLiteral("add-driver")) && !run.contains(QStringLiteral("-a")), qPrintable(run));
    }
}

// The PC check looks before anything is made: in a fresh machine the log folder is reported as not there
// yet, although writing the report then makes it.
void TestCliE2E::pc_check_reports_the_folders_as_found() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    const QString logs = QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs"));
    QVERIFY(!QFileInfo::exists(QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem"))));
    QProcess process;
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVI_CLI_SIM), {QStringLiteral("--check-pc")});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("logs: CHOSEN (not there yet: made when the report is written)")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Log file: ")) && out.contains(QStringLiteral("(not written yet)")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Report written to ")), qPrintable(out));
    QVERIFY(QFileInfo(QDir(logs).filePath(QStringLiteral("orvi_pc_check.txt"))).isFile());
    QVERIFY(!QFileInfo::exists(QDir(logs).filePath(QStringLiteral("orvi_updater.log"))));
}

// Without administrator rights an update or a repair ends at once, exit 4, before any port is touched
// (the DFU driver may have to be installed); the runs that only look need no rights.
void TestCliE2E::without_administrator_rights_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("update") << QStringList{QStringLiteral("--json")} << 4;
    QTest::newRow("update on a port") << QStringList{QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM7")} << 4;
    QTest::newRow("repair") << QStringList{QStringLiteral("--json"), QStringLiteral("--repair"), QStringLiteral("--yes")} << 4;
    QTest::newRow("list") << QStringList{QStringLiteral("--json"), QStringLiteral("--list")} << 0;
    QTest::newRow("check-pc") << QStringList{QStringLiteral("--check-pc")} << 0;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0;
}

void TestCliE2E::without_administrator_rights() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBox(BoxOptions{});
    QVERIFY(world.box().waitForMode(orvi::sim::BoxMode::App, 10000));
    world.setToolMode(QStringLiteral("admin"), QStringLiteral("user"));

    QProcess process;
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVI_CLI_SIM), args);
    QVERIFY(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitCode(), exit_code);
    if (exit_code == 4) {
        const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
        const QJsonObject result = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("FAIL"));
        QCOMPARE(result.value(QStringLiteral("reason")).toString(), QStringLiteral("not_admin"));
        QCOMPARE(result.value(QStringLiteral("exit_code")).toInt(), 4);
        QVERIFY2(out.contains(QStringLiteral("administrator rights")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("\"event\":\"session\"")), qPrintable(out));
        QVERIFY(world.box().receivedBytes().isEmpty());
    }
}

void TestCliE2E::session_outcomes_and_exit_codes_data() {
    QTest::addColumn<int>("boxes");
    QTest::addColumn<BoxBehaviour>("behaviour");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("timings");  // on top of FAST_TIMINGS
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("signal_step");
    QTest::addColumn<bool>("second_interrupt");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("step");      // "-" for none
    QTest::addColumn<QString>("log_line");  // must be in the log file (empty: no session, no check)

    const QStringList json{QStringLiteral("--json")};
    QTest::newRow("pass") << 1 << BoxBehaviour::Normal << json << QString() << 0 << 0 << false << 0 << "PASS" << "-"
                          << "7" << "✔  Updated to FW Version: v0.319";
    QTest::newRow("legacy box") << 1 << BoxBehaviour::LegacyVersion << json << QString() << 0 << 0 << false << 1 << "FAIL"
                                << "E_HW_LEGACY" << "1" << "reason=E_HW_LEGACY";
    QTest::newRow("two boxes") << 2 << BoxBehaviour::Normal << json << QString() << 0 << 0 << false << 3 << "NO_BOX"
                               << "several_boxes" << "-" << QString();
    QTest::newRow("no box within the give-up") << 0 << BoxBehaviour::Normal << json
                                               << "scan_timeout_s=1;no_device_warn_s=0.3;replug_warn_s=0.6" << 0 << 0
                                               << false << 3 << "NO_BOX" << "no_box" << "-" << QString();
    // The settle after opening the port is not abortable: the interrupt surely lands inside step 2.
    QTest::newRow("Ctrl-C in step 2: graceful") << 1 << BoxBehaviour::Normal << json << "dpl_settle=3" << SIGINT << 2
                                                << false << 2 << "ABORTED" << "user_abort" << "2"
                                                << "Abort requested — finishing up current process";
    // A second Ctrl-C while programming waits: the programmer is not killed, the step ends on its own. The
    // programmer runs slowly in this row, so the interrupt surely lands while it writes.
    QTest::newRow("Ctrl-C twice in step 4: waits for the programmer")
        << 1 << BoxBehaviour::Normal << json << QString() << SIGINT << 4 << true << 2 << "ABORTED" << "user_abort"
        << "4" << "Programming complete.";
    // The first version read of step 7 waits 5 s: the interrupt lands in that abortable wait.
    QTest::newRow("Ctrl-C in step 7: immediate") << 1 << BoxBehaviour::Normal << json << "gv_attempts=5/0.2/0.2/0.2/0.2"
                                                 << SIGINT << 7 << false << 1 << "FAIL" << "-" << "7"
                                                 << "Aborted by user.";
    QTest::newRow("terminal closed in step 3") << 1 << BoxBehaviour::Normal << json << "dfu_settle=3" << SIGHUP << 3
                                               << false << 2 << "ABORTED" << "window_closed" << "3"
                                               << "reason=window_closed";
    QTest::newRow("bad flag") << 1 << BoxBehaviour::Normal << QStringList{"--json", "--frobnicate"} << QString() << 0 << 0
                              << false << 64 << "USAGE" << "bad_usage" << "-" << QString();
}

void TestCliE2E::session_outcomes_and_exit_codes() {
    QFETCH(int, boxes);
    QFETCH(BoxBehaviour, behaviour);
    QFETCH(QStringList, args);
    QFETCH(QString, timings);
    QFETCH(int, signal_number);
    QFETCH(int, signal_step);
    QFETCH(bool, second_interrupt);
    QFETCH(int, exit_code);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    QFETCH(QString, step);
    QFETCH(QString, log_line);

    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    for (int i = 0; i < boxes; ++i) {
        BoxOptions options;
        options.device = i == 0 ? QStringLiteral("COM7") : QStringLiteral("COM9");
        options.behaviour = behaviour;
        options.detachDelayMs = 200;
        options.ownsState = i == 0;
        world.addBox(options);
    }
    if (signal_step == 4) world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow"));
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS + QLatin1Char(';') + timings);

    CliChild child(env, Strike{signal_number, signal_step, second_interrupt});
    QVERIFY(child.run(args, 120000));
    const QString stderr_text = child.stderr_text();

    QVERIFY2(child.bad_lines().isEmpty(), qPrintable(child.bad_lines().join(QLatin1Char('\n'))));
    QCOMPARE(child.exit_code(), exit_code);
    QVERIFY(!child.events().isEmpty());
    const QJsonObject last = child.events().last();
    QCOMPARE(last.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    QCOMPARE(last.value(QStringLiteral("result")).toString(), result);
    QCOMPARE(last.value(QStringLiteral("reason")), null_if_dash(reason));
    QCOMPARE(last.value(QStringLiteral("exit_code")).toInt(), exit_code);
    QCOMPARE(child.events_of(QStringLiteral("result")).size(), 1);
    if (step != QLatin1String("-")) QCOMPARE(last.value(QStringLiteral("step")).toInt(), step.toInt());

    if (exit_code == 64) {
        QVERIFY2(stderr_text.contains(QStringLiteral("Usage:")), qPrintable(stderr_text));
        QVERIFY(stderr_text.contains(QStringLiteral("--frobnicate")));
        return;
    }

    const QString log = read_text(last.value(QStringLiteral("log_file")).toString());
    if (log_line.isEmpty()) {
        QVERIFY(!log.contains(QStringLiteral("SESSION START")));  // no session was started
        return;
    }
    // One session, closed exactly once, by the console face.
    QCOMPARE(log.count(QStringLiteral("SESSION START")), 1);
    QVERIFY(log.contains(QStringLiteral("mode=cli")));
    QCOMPARE(log.count(QStringLiteral("] [INFO] RESULT: ")), 1);
    QCOMPARE(log.count(QStringLiteral("========== SESSION END  result=%1 ==========").arg(result)), 1);
    QVERIFY2(log.contains(QStringLiteral("RESULT: %1  step=%2  reason=%3").arg(result, step, reason)), qPrintable(log.right(800)));
    QVERIFY2(log.contains(log_line), qPrintable(log_line));

    // The events come in the engine's order: the session first, each step active before it is done.
    const QList<QJsonObject>& events = child.events();
    qsizetype session_at = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].value(QStringLiteral("event")).toString() == QLatin1String("session")) session_at = i;
    }
    QVERIFY(session_at >= 0);
    QCOMPARE(events[session_at].value(QStringLiteral("log_file")), last.value(QStringLiteral("log_file")));
    const QStringList trail = step_trail(child.events_of(QStringLiteral("step")));
    for (const QJsonObject& e : child.events_of(QStringLiteral("log"))) {
        QVERIFY(e.contains(QStringLiteral("tag")) && e.contains(QStringLiteral("step")) && e.contains(QStringLiteral("text")));
    }

    if (result == QLatin1String("PASS")) {
        QStringList expected;
        for (int s = 1; s <= 7; ++s) expected << QStringLiteral("%1:active").arg(s) << QStringLiteral("%1:done").arg(s);
        QCOMPARE(trail, expected);
        QCOMPARE(last.value(QStringLiteral("fw_pre")).toString(), QStringLiteral("0.310"));
        QCOMPARE(last.value(QStringLiteral("fw_post")).toString(), QStringLiteral("0.319"));
        QVERIFY(last.value(QStringLiteral("duration_s")).isDouble());
        const auto progress = child.events_of(QStringLiteral("progress"));
        QVERIFY(!progress.isEmpty());
        QVERIFY(std::any_of(progress.begin(), progress.end(),
                            [](const QJsonObject& e) { return e.value(QStringLiteral("percent")).toInt() == 100; }));
        const auto step_lines = child.events_of(QStringLiteral("log"));
        QVERIFY(std::any_of(step_lines.begin(), step_lines.end(), [](const QJsonObject& e) {
            return e.value(QStringLiteral("step")).toInt() == 4 && e.value(QStringLiteral("kind")).toString() == QLatin1String("message");
        }));
    }
    if (signal_number == SIGINT && (signal_step >= 2 && signal_step <= 4)) {
        const auto aborts = child.events_of(QStringLiteral("abort"));
        QVERIFY(!aborts.isEmpty());
        QCOMPARE(aborts.first().value(QStringLiteral("kind")).toString(), QStringLiteral("graceful"));
        QCOMPARE(aborts.first().value(QStringLiteral("step")).toInt(), signal_step);
        const int countdown = aborts.first().value(QStringLiteral("countdown")).toInt();
        QCOMPARE(countdown, signal_step == 2 ? 25 : 30 + 20);
        const auto ticks = child.events_of(QStringLiteral("countdown"));
        QVERIFY(!ticks.isEmpty());
        QCOMPARE(ticks.first().value(QStringLiteral("remaining")).toInt(), countdown);
        QVERIFY(!trail.contains(QStringLiteral("%1:active").arg(signal_step + 1)));  // stopped before the next step
        if (second_interrupt) {
            QCOMPARE(aborts.size(), 2);
            QCOMPARE(aborts.last().value(QStringLiteral("kind")).toString(), QStringLiteral("waiting"));
            QVERIFY(!log.contains(QStringLiteral("killed STM32_Programmer_CLI")));
        }
    }
    if (signal_number == SIGINT && signal_step == 7) {
        const auto aborts = child.events_of(QStringLiteral("abort"));
        QCOMPARE(aborts.size(), 1);
        QCOMPARE(aborts.first().value(QStringLiteral("kind")).toString(), QStringLiteral("immediate"));
    }
}

// Whatever way a run ends, its result is the last thing on standard output, once: the RESULT line in
// text, the result object in JSON. A line the engine wrote just before the end (the abort's own log line)
// comes before it, never after. Each path runs in text (with --verbose, so the step headers show at once)
// and in JSON; the signal goes when the child prints the moment it is meant to land in.
void TestCliE2E::the_result_comes_last_data() {
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("timings");   // on top of FAST_TIMINGS
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QString>("moment");    // search, session, or step N: when the signal goes
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("result_line");  // how the RESULT line begins
    QTest::addColumn<QString>("before");       // printed before the result (empty: nothing checked)
    QTest::addColumn<bool>("session");         // whether a session started (the log has its start line)

    const QString no_box_quickly = QStringLiteral("scan_timeout_s=1;no_device_warn_s=0.3;replug_warn_s=0.6");
    for (const bool json : {false, true}) {
        const QString mode = json ? QStringLiteral("json") : QStringLiteral("text");
        const QStringList base = json ? QStringList{QStringLiteral("--json")} : QStringList{QStringLiteral("--verbose")};
        const auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s, %s", name, qPrintable(mode)); };
        row("Ctrl-C during the search") << 0 << base << "scan_timeout_s=60" << SIGINT << "search" << 2
                                        << "RESULT: ABORTED  step=-  reason=user_abort"
                                        << "Stopped by user before the update started." << false;
        // The diagnostics wait for a slow tasklist: the interrupt lands before the first step.
        row("Ctrl-C before the first step") << 1 << base << QString() << SIGINT << "session" << 2
                                            << "RESULT: ABORTED  step=-  reason=user_abort" << "Aborted by user." << true;
        // The first version read waits 5 s: the interrupt lands in that abortable wait.
        row("Ctrl-C at step 1") << 1 << base << "pre_gv_attempts=5/0.1/0.1" << SIGINT << "step 1" << 1
                                << "RESULT: FAIL  step=1  reason=-" << "Aborted by user." << true;
        row("Ctrl-C at step 3") << 1 << base << "dfu_settle=3" << SIGINT << "step 3" << 2
                                << "RESULT: ABORTED  step=3  reason=user_abort" << "DFU driver present." << true;
        row("SIGTERM at step 3") << 1 << base << "dfu_settle=3" << SIGTERM << "step 3" << 2
                                 << "RESULT: ABORTED  step=3  reason=window_closed" << QString() << true;
        row("no box") << 0 << base << no_box_quickly << 0 << QString() << 3 << "RESULT: NO_BOX  step=-  reason=no_box"
                      << QString() << false;
        row("several boxes") << 2 << base << QString() << 0 << QString() << 3
                             << "RESULT: NO_BOX  step=-  reason=several_boxes" << "choose one with --port" << false;
        row("no such port") << 1 << base + QStringList{"--port", "COM99"} << QString() << 0 << QString() << 3
                            << "RESULT: NO_BOX  step=-  reason=no_port" << "no port COM99 (found: COM7)" << false;
        row("cannot start: firmware is a folder") << 1 << base + QStringList{"--firmware", "/"} << QString() << 0
                                                  << QString() << 64 << "RESULT: USAGE  step=-  reason=cannot_start"
                                                  << "--firmware /: a folder, not a file" << false;
        row("cannot start: no such programmer") << 1 << base + QStringList{"--programmer", "/nonexistent"} << QString()
                                                << 0 << QString() << 64 << "RESULT: USAGE  step=-  reason=cannot_start"
                                                << "--programmer /nonexistent: no such file" << false;
        // Windows port names ignore case: the session runs on the port as listed.
        row("a port named in lower case") << 1 << base + QStringList{"--port", "com7"} << QString() << 0 << QString()
                                          << 0 << "RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"
                                          << (json ? "\"port\":\"COM7\"" : "Updating the box on COM7") << true;
    }
}

void TestCliE2E::the_result_comes_last() {
    QFETCH(int, boxes);
    QFETCH(QStringList, args);
    QFETCH(QString, timings);
    QFETCH(int, signal_number);
    QFETCH(QString, moment);
    QFETCH(int, exit_code);
    QFETCH(QString, result_line);
    QFETCH(QString, before);
    QFETCH(bool, session);
    const bool json = args.contains(QStringLiteral("--json"));

    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    for (int i = 0; i < boxes; ++i) {
        BoxOptions options;
        options.device = i == 0 ? QStringLiteral("COM7") : QStringLiteral("COM9");
        options.detachDelayMs = 200;
        options.ownsState = i == 0;
        world.addBox(options);
    }
    if (moment == QLatin1String("session")) world.setCostModel({{QStringLiteral("tasklist"), 3.0}});
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS + QLatin1Char(';') + timings);

    Strike strike;
    strike.signal = signal_number;
    if (moment == QLatin1String("search")) {
        strike.at_line = json ? QStringLiteral("\"event\":\"scan\"") : QStringLiteral(" ");
    } else if (moment == QLatin1String("session")) {
        strike.at_line = json ? QStringLiteral("\"event\":\"session\"") : QStringLiteral("Updating the box on");
    } else if (moment.startsWith(QLatin1String("step "))) {
        const int step = moment.mid(5).toInt();
        strike.at_line = json ? QStringLiteral("{\"event\":\"step\",\"state\":\"active\",\"step\":%1}").arg(step)
                              : QStringLiteral("  STEP %1 — ").arg(step);
    }
    CliChild child(env, strike);
    QVERIFY(child.run(args, 120000));
    if (signal_number) QVERIFY2(child.struck(), qPrintable(child.lines().join(QLatin1Char('\n'))));
    QCOMPARE(child.exit_code(), exit_code);

    QStringList lines = child.lines();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    QVERIFY(!lines.isEmpty());
    const QString all = lines.join(QLatin1Char('\n'));
    QString log_file;
    if (json) {
        QVERIFY2(child.bad_lines().isEmpty(), qPrintable(child.bad_lines().join(QLatin1Char('\n'))));
        QCOMPARE(child.events_of(QStringLiteral("result")).size(), 1);
        const QJsonObject last = child.events().last();
        QCOMPARE(last.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
        QCOMPARE(last.value(QStringLiteral("exit_code")).toInt(), exit_code);
        // The text line's fields, read back from the object.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^RESULT: (\\S+)  step=(\\S+)  reason=(\\S+)")).match(result_line);
        QVERIFY(m.hasMatch());
        QCOMPARE(last.value(QStringLiteral("result")).toString(), m.captured(1));
        QCOMPARE(last.value(QStringLiteral("step")), m.captured(2) == QLatin1String("-") ? QJsonValue() : QJsonValue(m.captured(2).toInt()));
        QCOMPARE(last.value(QStringLiteral("reason")), null_if_dash(m.captured(3)));
        QVERIFY(last.value(QStringLiteral("fw_pre")).isString() || last.value(QStringLiteral("fw_pre")).isNull());
        if (session) QVERIFY(last.value(QStringLiteral("duration_s")).isDouble());
        log_file = last.value(QStringLiteral("log_file")).toString();
    } else {
        QVERIFY2(lines.last().startsWith(result_line), qPrintable(all.right(1500)));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^RESULT: "))).size(), 1);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("  log=(.+)$")).match(lines.last());
        QVERIFY2(m.hasMatch(), qPrintable(lines.last()));
        log_file = m.captured(1);
    }
    if (!before.isEmpty()) {
        const qsizetype at = all.indexOf(before);
        QVERIFY2(at >= 0, qPrintable(all.right(1500)));
        QVERIFY(at < all.lastIndexOf(json ? QStringLiteral("\"event\":\"result\"") : QStringLiteral("RESULT: ")));
    }
    const QString log = read_text(log_file);
    QCOMPARE(log.contains(QStringLiteral("SESSION START")), session);
    if (!session && boxes > 0) QVERIFY(world.box().receivedBytes().isEmpty());  // nothing sent to the box
}

// --list names every port and what the search makes of it; a port it leaves alone always says why, and a
// port without USB ids says so instead of a row of question marks. --check-pc says the same.
void TestCliE2E::list_says_why_a_port_is_not_a_box() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    QFile ports(world.portsPath());
    QVERIFY(ports.open(QIODevice::WriteOnly));
    ports.write("COM1\tCommunications Port (COM1)\t\t\t\n"
                "COM3\tUSB Serial Device (COM3)\t1A86\t7523\t\n"
                "COM4\tSTM32  BOOTLOADER\t0483\tDF11\t\n"
                "COM7\tSTMicroelectronics Virtual COM Port (COM7)\t0483\t5740\t\n");
    ports.close();
    QProcessEnvironment env = world.processEnvironment();
    env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
    const auto run = [&env](const QStringList& args, QString* out) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVI_CLI_SIM), args);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return -1;
        *out = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitCode();
    };

    QString out;
    QCOMPARE(run({QStringLiteral("--list")}, &out), 0);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("COM1 ")) &&
                 lines[0].contains(QStringLiteral("not a box: no USB ids (not a USB device)  —  Communications Port (COM1)")),
             qPrintable(out));
    QVERIFY2(lines[1].contains(QStringLiteral("probed with GV")) && lines[1].endsWith(QStringLiteral("[USB 1A86:7523]")),
             qPrintable(out));
    QVERIFY2(lines[2].contains(QStringLiteral("not a box: the STM32 bootloader (a box in DFU mode): --repair programs it")),
             qPrintable(out));
    QVERIFY2(lines[3].contains(QStringLiteral("Orvi box")) && lines[3].endsWith(QStringLiteral("[USB 0483:5740]")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("?")), qPrintable(out));

    QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--json")}, &out), 0);
    const QJsonArray listed = QJsonDocument::fromJson(out.toUtf8()).object().value(QStringLiteral("ports")).toArray();
    QCOMPARE(listed.size(), 4);
    for (const QJsonValue& port : listed) QVERIFY2(!port.toObject().value(QStringLiteral("why")).toString().isEmpty(), qPrintable(out));
    QVERIFY(listed[0].toObject().value(QStringLiteral("vid")).isNull());
    QCOMPARE(listed[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("other"));

    QCOMPARE(run({QStringLiteral("--check-pc")}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("COM1  \"Communications Port (COM1)\"  no USB ids (not a USB device)  not a box: no USB ids")),
             qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("????")), qPrintable(out));
}

// A sim flavour started without ORVI_SIM_DIR refuses (exit 64, naming the simulator's README) instead of
// listing no ports or writing logs into the real home folder; --version and --help still answer, the
// version naming the project version and the commit.
void TestCliE2E::without_a_simulated_machine_nothing_runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("output");  // a regular expression standard output matches
    QTest::newRow("--list") << QStringList{"--list"} << 64 << "tools/simulator/README\\.md[^\\n]*\\nRESULT: USAGE  step=-  reason=cannot_start\\n$";
    QTest::newRow("--check-pc") << QStringList{"--check-pc"} << 64 << "ORVI_SIM_DIR is not set";
    QTest::newRow("an update, JSON") << QStringList{"--json"} << 64 << "\"reason\":\"cannot_start\",\"result\":\"USAGE\"";
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << "^orvi-updater-cli-sim \\d+\\.\\d+ \\([^,()]+, development build\\), program file of \\d{4}-";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "64 nothing started";
}

void TestCliE2E::without_a_simulated_machine_nothing_runs() {
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, output);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVI_CLI_SIM), args);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QCOMPARE(process.exitCode(), exit_code);
    QVERIFY2(QRegularExpression(output).match(out).hasMatch(), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("(source run)")), qPrintable(out));
    QVERIFY(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());  // no Norlem folder
}

QTEST_GUILESS_MAIN(TestCliE2E)
#include "test_cli_e2e.moc"
