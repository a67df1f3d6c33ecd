// Several boxes at once from the command line: orvi-updater-cli-sim runs as a child process against a
// simulated machine with several emulated boxes, each with its own USB location, COM serial and DFU
// serial; the stand-in programmer logs every command line, so which sn= each write used is known.
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using orvi::sim::BoxOptions;
using orvi::sim::SimWorld;

namespace {

const QString FAST_TIMINGS = QStringLiteral(
    "sleep_slice=0.01;pre_gv_attempts=0/0.1/0.1;gv_attempts=0.1/0.2/0.2/0.2/0.2;gv_read_secs=0.3;"
    "port_open_attempts=0/0.1/0.2/0.2/0.2;gv_read_timeout=0.05;empty_read_pause=0.02;pre_gv_settle=0.05;"
    "dpl_settle=0.05;dpl_vcp_check_delay=0.05;dpl_read_timeout=0.5;dfu_wait_timeout=5;vcp_wait_timeout=5;"
    "wait_poll_interval=0.05;dfu_settle=0.05;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;"
    "scan_interval_ms=100;abort_tick_ms=100;probe_settle=0.02;probe_timeout=0.3");

struct Run {
    int exit_code = -1;
    QStringList lines;
};

// Starts the child; `strike_at`: a SIGINT goes when a line holding it appears.
class Child {
public:
    Child(const SimWorld& world, const QStringList& args, QString strike_at = {}) : strike_at_(std::move(strike_at)) {
        QProcessEnvironment env = world.processEnvironment();
        env.insert(QStringLiteral("ORVI_SIM_TIMINGS"), FAST_TIMINGS);
        process_.setProcessEnvironment(env);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        process_.start(QStringLiteral(ORVI_CLI_SIM), args);
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Run wait(int timeout_ms = 120000) {
        Run run;
        if (!QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, timeout_ms)) return run;
        read();
        run.exit_code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        run.lines = lines_;
        return run;
    }
    bool struck() const { return struck_; }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }

private:
    void read() {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines_ << QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            if (!strike_at_.isEmpty() && !struck_ && lines_.last().contains(strike_at_)) {
                struck_ = true;
                ::kill(pid_t(process_.processId()), SIGINT);
            }
        }
    }
    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
    QString strike_at_;
    bool struck_ = false;
};

QStringList json_events(const QStringList& lines, const QString& kind) {
    QStringList found;
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("event")).toString() == kind) found << line;
    }
    return found;
}

// The sn= of every write (-w) the stand-in programmer was asked for.
QStringList written_serials(const SimWorld& world) {
    QFile log(QDir(world.root()).filePath(QStringLiteral("tools/programmer.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList serials;
    static const QRegularExpression sn(QStringLiteral("\\bsn=(\\S+)"));
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral(" -w "))) continue;
        const auto match = sn.match(line);
        serials << (match.hasMatch() ? match.captured(1) : QStringLiteral("(none)"));
    }
    serials.sort();
    return serials;
}

QStringList ports_of(const SimWorld& world) {
    QStringList ports;
    for (int i = 0; i < world.boxCount(); ++i) ports << world.box(i).device();
    return ports;
}

}  // namespace

class TestCliBatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void four_boxes_at_once();
    void one_box_failing_stops_no_other();
    void one_box_failing_in_step_4_keeps_its_own_record();
    void colliding_serials_one_at_a_time();
    void ctrl_c_during_a_batch();
    void end_of_the_windows_session_during_a_batch();
    void two_updaters_append_to_one_results_file();
};

// Four boxes whose DFU devices report their COM serials: all PASS, each DFU device written once, by the
// session of its own box (sn= its serial), and the summary names every box.
void TestCliBatch::four_boxes_at_once() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBoxes(SimWorld::boxSet(4, SimWorld::DfuSerials::Same));
    Child child(world, {QStringLiteral("--all"), QStringLiteral("--json")});
    const Run run = child.wait();
    QCOMPARE(run.exit_code, 0);
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(world.box(i).version(), QStringLiteral("0.319"));
        expected << world.box(i).usbSerial();
    }
    expected.sort();
    QCOMPARE(written_serials(world), expected);
    // Every event names its box; the summary lists the four as PASS.
    for (const QString& line : run.lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("summary")) continue;
        QVERIFY2(o.value(QStringLiteral("box")).isObject(), qPrintable(line));
    }
    const QStringList summary = json_events(run.lines, QStringLiteral("summary"));
    QCOMPARE(summary.size(), 1);
    QCOMPARE(summary.first().count(QStringLiteral("\"result\":\"PASS\"")), 4);
    // The log: each session's lines together, from a start line naming its box to its end line.
    const QStringList results = json_events(run.lines, QStringLiteral("result"));
    QVERIFY(!results.isEmpty());
    QFile log(QJsonDocument::fromJson(results.first().toUtf8()).object().value(QStringLiteral("log_file")).toString());
    QVERIFY(log.open(QIODevice::ReadOnly));
    bool inside = false;
    QStringList boxes;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (line.contains(QStringLiteral("SESSION START"))) {
            QVERIFY2(!inside, "a session's lines interleaved with another's");
            inside = true;
            const auto box = QRegularExpression(QStringLiteral("  box=(COM\\d+),(\\S+),(\\S+) =+$")).match(line);
            QVERIFY2(box.hasMatch(), qPrintable(line));
            boxes << box.captured(1);
        } else if (line.contains(QStringLiteral("SESSION END"))) {
            inside = false;
        }
    }
    boxes.sort();
    QStringList ports = ports_of(world);
    ports.sort();
    QCOMPARE(boxes, ports);
}

// One box of three refuses the update (a KT-7100): the other two PASS, and the batch exits with the
// failing box's code; its row in the summary says why.
void TestCliBatch::one_box_failing_stops_no_other() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    QList<BoxOptions> boxes = SimWorld::boxSet(3, SimWorld::DfuSerials::Same);
    boxes[1].behaviour = orvi::sim::BoxBehaviour::LegacyVersion;
    world.addBoxes(boxes);
    Child child(world, {QStringLiteral("--all")});
    const Run run = child.wait();
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(world.box(0).version(), QStringLiteral("0.319"));
    QCOMPARE(world.box(2).version(), QStringLiteral("0.319"));
    const QStringList failing = run.lines.filter(QRegularExpression(QStringLiteral("^%1\\s+\\S+\\s+FAIL\\s+E_HW_LEGACY")
                                                                        .arg(world.box(1).device())));
    QCOMPARE(failing.size(), 1);
    QCOMPARE(run.lines.filter(QRegularExpression(QStringLiteral("^COM\\d+\\s+[0-9A-F]{6,}\\s+PASS\\s"))).size(), 2);  // summary rows
    QVERIFY(run.lines.last().startsWith(QStringLiteral("BATCH FAIL  exit=1")));
}

// The programmer fails for the second box of three only: that box ends FAIL in step 4 and stays in DFU
// mode, the others PASS, some of them returning to their COM ports after it failed. Its record of a box
// left in DFU mode is still there and names it; a repair then takes it by its location and serial.
void TestCliBatch::one_box_failing_in_step_4_keeps_its_own_record() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBoxes(SimWorld::boxSet(3, SimWorld::DfuSerials::Same));
    const QString box_mode = QDir(world.boxFolder(1)).filePath(QStringLiteral("programmer.mode"));
    {
        QFile mode(box_mode);
        QVERIFY(mode.open(QIODevice::WriteOnly));
        mode.write("fail\n");
    }
    Child child(world, {QStringLiteral("--all"), QStringLiteral("--json")});
    const Run run = child.wait();
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(world.box(0).version(), QStringLiteral("0.319"));
    QCOMPARE(world.box(2).version(), QStringLiteral("0.319"));
    QCOMPARE(world.box(1).mode(), orvi::sim::BoxMode::Dfu);

    const QStringList summary = json_events(run.lines, QStringLiteral("summary"));
    QCOMPARE(summary.size(), 1);
    const QJsonObject table = QJsonDocument::fromJson(summary.first().toUtf8()).object();
    QCOMPARE(table.value(QStringLiteral("exit_code")).toInt(), 1);
    const QJsonArray rows = table.value(QStringLiteral("boxes")).toArray();
    QCOMPARE(rows.size(), 3);
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString port = row.value(QStringLiteral("box")).toObject().value(QStringLiteral("port")).toString();
        if (port == world.box(1).device()) {
            QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("FAIL"));
            QCOMPARE(row.value(QStringLiteral("reason")).toString(), QStringLiteral("E_PROG_FAILED"));
            QCOMPARE(row.value(QStringLiteral("exit_code")).toInt(), 1);
        } else {
            QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("PASS"));
        }
    }
    // The failing box's result names step 4.
    bool step_4 = false;
    for (const QString& line : json_events(run.lines, QStringLiteral("result"))) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("box")).toObject().value(QStringLiteral("port")).toString() != world.box(1).device()) continue;
        step_4 = o.value(QStringLiteral("step")).toInt() == 4;
    }
    QVERIFY2(step_4, qPrintable(json_events(run.lines, QStringLiteral("result")).join(QLatin1Char('\n'))));

    // Only the failing box's record is left, and it names that box.
    const QDir logs(QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs")));
    const QStringList records = logs.entryList({QStringLiteral("orvi_box_in_dfu*.txt")}, QDir::Files);
    QCOMPARE(records.size(), 1);
    QFile record(logs.filePath(records.first()));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(record.readAll());
    QVERIFY2(text.contains(QStringLiteral("port=%1\r\n").arg(world.box(1).device())), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("location=%1\r\n").arg(world.box(1).usbLocation())), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("serial=%1\r\n").arg(world.box(1).usbSerial())), qPrintable(text));

    // The repair needs no --yes: the record names the box in DFU mode. (The boxes that passed are taken off
    // first: a repair is for a PC with no box on a COM port.)
    QVERIFY(QFile::remove(box_mode));
    world.box(0).unplug();
    world.box(2).unplug();
    Child repair(world, {QStringLiteral("--repair"), QStringLiteral("--json")});
    const Run repaired = repair.wait();
    QCOMPARE(repaired.exit_code, 0);
    QCOMPARE(world.box(1).version(), QStringLiteral("0.319"));
    QVERIFY(logs.entryList({QStringLiteral("orvi_box_in_dfu*.txt")}, QDir::Files).isEmpty());
}

// Two boxes whose bootloaders report one constant serial: one at a time through the DFU phases, both PASS.
void TestCliBatch::colliding_serials_one_at_a_time() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBoxes(SimWorld::boxSet(2, SimWorld::DfuSerials::Collide));
    Child child(world, {QStringLiteral("--ports"), ports_of(world).join(QLatin1Char(','))});
    const Run run = child.wait();
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(world.box(0).version(), QStringLiteral("0.319"));
    QCOMPARE(world.box(1).version(), QStringLiteral("0.319"));
    QCOMPARE(written_serials(world).size(), 2);
    QVERIFY(run.lines.filter(QStringLiteral("BATCH PASS")).size() == 1);
}

// Ctrl-C while the boxes run: every box ends (none PASS after the abort reached it before DPL), and the
// batch reports the abort.
void TestCliBatch::ctrl_c_during_a_batch() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBoxes(SimWorld::boxSet(3, SimWorld::DfuSerials::Collide));
    Child child(world, {QStringLiteral("--all"), QStringLiteral("--verbose")}, QStringLiteral("Waiting before DPL"));
    const Run run = child.wait();
    QVERIFY(child.struck());
    QCOMPARE(run.exit_code, 2);
    QCOMPARE(run.lines.filter(QStringLiteral("BATCH SUMMARY")).size(), 1);
    QVERIFY(run.lines.filter(QStringLiteral("ABORTED")).size() >= 1);
    for (int i = 0; i < world.boxCount(); ++i) QCOMPARE(world.box(i).mode(), orvi::sim::BoxMode::App);
}

// The end of the Windows session (SIGUSR1 stands in for it on the simulated host, which shows the block
// reason as a file): the batch holds the block reason while a box is being programmed, and the end closes
// every box as a closed terminal does (ABORTED, window_closed), leaving a record for a box left in DFU mode.
void TestCliBatch::end_of_the_windows_session_during_a_batch() {
    SimWorld world;
    QVERIFY2(world.isValid(), qPrintable(world.errorString()));
    world.addBoxes(SimWorld::boxSet(2, SimWorld::DfuSerials::Same));
    world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.3"));
    const QString block_file = QDir(world.root()).filePath(QStringLiteral("shutdown_block_reason"));
    Child child(world, {QStringLiteral("--all"), QStringLiteral("--json")});
    // Held once a box is in its DFU phases.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(block_file), 60000);
    QFile block(block_file);
    QVERIFY(block.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(block.readAll()), QStringLiteral("Updating the Orvi box — do not turn off the computer"));
    block.close();
    QTRY_VERIFY_WITH_TIMEOUT(world.box(0).mode() == orvi::sim::BoxMode::Dfu || world.box(1).mode() == orvi::sim::BoxMode::Dfu,
                             60000);
    child.signal(SIGUSR1);
    const Run run = child.wait();
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(!QFile::exists(block_file), "the block reason outlived the batch");
    const QStringList results = json_events(run.lines, QStringLiteral("result"));
    QCOMPARE(results.size(), 2);
    for (const QString& line : results) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("ABORTED"));
        QCOMPARE(o.value(QStringLiteral("reason")).toString(), QStringLiteral("window_closed"));
    }
    // Every box left in DFU mode has its own record.
    const QDir logs(QDir(world.root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs")));
    int in_dfu = 0;
    for (int i = 0; i < world.boxCount(); ++i) in_dfu += world.box(i).mode() != orvi::sim::BoxMode::App ? 1 : 0;
    QCOMPARE(logs.entryList({QStringLiteral("orvi_box_in_dfu_*.txt")}, QDir::Files).size(), in_dfu);
}

// Two updaters at once, each with its own box, append to one results file: a header and both rows, whole.
void TestCliBatch::two_updaters_append_to_one_results_file() {
    QTemporaryDir shared;
    const QString results = shared.filePath(QStringLiteral("results.csv"));
    SimWorld first;
    SimWorld second;
    QVERIFY(first.isValid() && second.isValid());
    first.addBox();
    second.addBox();
    Child a(first, {QStringLiteral("--all"), QStringLiteral("--results"), results});
    Child b(second, {QStringLiteral("--all"), QStringLiteral("--results"), results});
    QCOMPARE(a.wait().exit_code, 0);
    QCOMPARE(b.wait().exit_code, 0);
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows.first().startsWith(QStringLiteral("time,station,port,location,serial,")));
    for (const QString& row : rows.mid(1)) {
        QCOMPARE(row.count(QLatin1Char(',')), 10);
        QVERIFY2(row.contains(QStringLiteral(",PASS,")), qPrintable(row));
    }
}

QTEST_GUILESS_MAIN(TestCliBatch)
#include "test_cli_batch.moc"
