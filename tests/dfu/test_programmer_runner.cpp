// The programmer runner against the programmer stand-in run as a real child process: status texts from
// phrases and bare-CR progress lines, line classes in the log, a missing tool, the watchdog, the
// graceful-abort kill and a flood of output.
#include "dfu/programmer_run.h"
#include "dfu/programmer.h"
#include "support/sim_host.h"
#include "support/recording_view.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

using namespace orvi;
using namespace orvi::test;

// init gives every test a fresh world, session and attached view. cleanup restores default
// timings, so limits that one test shortens do not carry over into the next.
class TestProgrammerRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void program_status_sequence();
    void lines_logged_by_class();
    void failing_tool();
    void missing_tool_data();
    void missing_tool();
    void hung_tool_killed_by_watchdog();
    void stalled_tool_keeps_its_output();
    void graceful_kill_ends_the_run_it_was_armed_for();
    void graceful_deadline_of_an_earlier_run_kills_nothing();
    void flood_of_output();
    void crashing_tool();

private:
    // Every run here programs the firmware at 0x08000000, the address that also appears in the
    // sector-erase log line of the real-output test.
    QStringList program_cmd() const {
        return cli_program_command(world_->programmerPath(), world_->firmwarePath(), QStringLiteral("0x08000000"));
    }
    // The session is shared, and the world and view are owned here. cleanup detaches the view
    // before the session goes. view_ is not reset there; the next init replaces it.
    std::unique_ptr<sim::SimWorld> world_;
    std::shared_ptr<UpdateSession> session_;
    std::unique_ptr<RecordingView> view_;
};

void TestProgrammerRunner::init() {
    world_ = make_world();
    QVERIFY(world_);
    set_timings(Timings{});
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    session_ = std::make_shared<UpdateSession>(QStringLiteral("developer"));
    view_ = std::make_unique<RecordingView>();
    session_->attach_view(view_.get());
    session_->begin_session();
}

void TestProgrammerRunner::cleanup() {
    if (session_) session_->detach_view();
    session_.reset();
    world_.reset();
    set_timings(Timings{});
}

// Expects 3 phase texts, 11 programming percentages, 2 transition texts, 11 verifying percentages
// and the final text, 28 statuses in all. flood_of_output checks this same count.
void TestProgrammerRunner::program_status_sequence() {
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(ok);
    QStringList expected{"Erasing flash...", "Erase complete, programming...", "Programming flash..."};
    for (int pct = 0; pct <= 100; pct += 10) expected << QStringLiteral("Programming flash... (%1%)").arg(pct);
    expected << "Programming complete, verifying..." << "Verifying flash...";
    for (int pct = 0; pct <= 100; pct += 10) expected << QStringLiteral("Verifying flash... (%1%)").arg(pct);
    expected << "Verification complete.";
    QCOMPARE(view_->statuses(), expected);
    QVERIFY(output.contains(QStringLiteral("Download verified successfully")));
    QVERIFY(!output.contains(QStringLiteral("\n\n")));  // blank lines are dropped

    QFile flash(world_->flashPath());
    QFile image(world_->firmwarePath());
    QVERIFY(flash.open(QIODevice::ReadOnly) && image.open(QIODevice::ReadOnly));
    QCOMPARE(flash.readAll(), image.readAll());

    // Once run_cli returns, the session no longer reports a programmer PID.
    QVERIFY(!session_->programmer_pid());  // the run has left the session
}

// Lines classed as info reach the file with an "[INFO]   " prefix. The device-name line, which is
// neutral, appears only on the screen, indented by two spaces and ending in a newline.
void TestProgrammerRunner::lines_logged_by_class() {
    QVERIFY(run_cli(*session_, program_cmd()).first);
    const QStringList file = file_lines(*session_);
    QVERIFY(file.contains(QStringLiteral("[INFO]   Download verified successfully")));
    QVERIFY(file.contains(QStringLiteral("[INFO]   File download complete")));
    // Neutral lines are for the developer screen only.
    QVERIFY(!file.join('\n').contains(QStringLiteral("Device name")));
    QVERIFY(view_->screen().contains(QStringLiteral("  Device name : STM32F411xC/E\n")));
}

// In fail mode the run returns false, and the tool's error text is logged verbatim under "[ERROR]
// ", including its missing space after the period.
void TestProgrammerRunner::failing_tool() {
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(!ok);
    QVERIFY(file_lines(*session_).contains(
        QStringLiteral("[ERROR]   Error: Mass erase operation failed.Please verify flash protection")));
    QVERIFY(!session_->last_error_code());  // the tool's own error lines carry no reason code
}

// Both rows must fail before any output is read. The bare name checks that no PATH lookup happens.
void TestProgrammerRunner::missing_tool_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("no such file") << QStringLiteral("/nonexistent/STM32_Programmer_CLI.exe");
    // A bare name would be looked up through PATH; it is never run.
    QTest::newRow("bare name") << QStringLiteral("sh");
}

void TestProgrammerRunner::missing_tool() {
    QFETCH(QString, path);
    // Both rows must give no output, and "Could not launch" must be the last line of the file.
    const auto [ok, output] = run_cli(*session_, {path, QStringLiteral("--version")});
    QVERIFY(!ok);
    QCOMPARE(output, QString());
    QCOMPARE(file_lines(*session_).last(), QStringLiteral("[ERROR] Could not launch: %1").arg(path));
}

// With a 1 s limit, the 4 s bound leaves room for starting and killing the process. The output is
// exactly the timeout marker, so the hang mode left nothing else in it.
void TestProgrammerRunner::hung_tool_killed_by_watchdog() {
    Timings t;
    t.cli_timeout_s = 1.0;
    set_timings(t);
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("hang"));
    QElapsedTimer clock;
    clock.start();
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(!ok);
    QVERIFY2(clock.elapsed() < 4000, "the watchdog kills the tool at its limit");
    QCOMPARE(output, QStringLiteral("[TIMEOUT after 1s]"));
    QCOMPARE(file_lines(*session_).last(),
             QStringLiteral("[ERROR] reason=E_CLI_TIMEOUT CLI exceeded 1s — process killed. Command: %1")
                 .arg(world_->programmerPath()));
    // Unlike failing_tool, where the tool's own error lines leave the code empty, a watchdog kill
    // records E_CLI_TIMEOUT.
    QCOMPARE(session_->last_error_code().value_or(QString()), reason::E_CLI_TIMEOUT);
}

// Output read before the stall is kept, and the timeout marker is appended as the last line. The
// last status is the 40% tick that was reached before the tool stopped.
void TestProgrammerRunner::stalled_tool_keeps_its_output() {
    Timings t;
    t.cli_timeout_s = 1.0;
    set_timings(t);
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("stall"));
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(!ok);
    const QStringList lines = output.split('\n');
    QCOMPARE(lines.last(), QStringLiteral("[TIMEOUT after 1s]"));
    QVERIFY(lines.contains(QStringLiteral("Download in Progress:")));
    QCOMPARE(view_->statuses().last(), QStringLiteral("Programming flash... (40%)"));
}

// run_cli blocks, so it runs on a worker thread while this thread polls for the programmer's PID
// and then arms the kill. The 0.3 s grace window must end the run before the watchdog does. That
// is why the output holds no timeout marker and no error code is set.
void TestProgrammerRunner::graceful_kill_ends_the_run_it_was_armed_for() {
    Timings t;
    t.graceful_abort_buffer_s = 0.3;
    set_timings(t);
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("stall"));
    std::pair<bool, QString> result;
    // The lambda writes result by reference. It is read only after wait() has joined the thread,
    // and the thread object is then deleted.
    QThread* worker = QThread::create([&] { result = run_cli(*session_, program_cmd()); });
    worker->start();
    qint64 pid = 0;
    // The lambda is re-evaluated, with events processed, for up to 5000 ms. The PID it captures is
    // the one the log line must name.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 pid = session_->programmer_pid().value_or(0);
                                 return pid != 0;
                             }()),
                             5000);
    session_->schedule_graceful_kill();
    QVERIFY(worker->wait(5000));
    delete worker;

    QVERIFY(!result.first);
    QVERIFY(!result.second.contains(QStringLiteral("[TIMEOUT")));
    QVERIFY(file_lines(*session_).contains(
        QStringLiteral("[ERROR] Graceful-abort grace window elapsed; killed STM32_Programmer_CLI (PID %1).").arg(pid)));
    QVERIFY(!session_->last_error_code());  // not a watchdog time-out
    QVERIFY(!session_->programmer_pid());
}

void TestProgrammerRunner::graceful_deadline_of_an_earlier_run_kills_nothing() {
    Timings t;
    t.graceful_abort_buffer_s = 0;
    set_timings(t);
    // Armed while no run is going: nothing to kill, and the next run does not inherit it.
    session_->schedule_graceful_kill();
    QVERIFY(run_cli(*session_, program_cmd()).first);
    QVERIFY(!file_lines(*session_).join('\n').contains(QStringLiteral("Graceful-abort")));

    // Armed for a run that ends before its deadline: the run after it is not killed either.
    t.graceful_abort_buffer_s = 60;
    set_timings(t);
    bool armed = false;
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.05"));  // long enough to arm
    QThread* worker = QThread::create([&] {
        ProgrammerRun first(*session_);
        QVERIFY(first.run(program_cmd()).first);
    });
    worker->start();
    // armed ensures that schedule_graceful_kill is called only once, and only after the first run
    // has published its PID.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 if (!armed && session_->programmer_pid()) {
                                     session_->schedule_graceful_kill();
                                     armed = true;
                                 }
                                 return armed;
                             }()),
                             5000);
    QVERIFY(worker->wait(20000));
    delete worker;
    // The slow mode is cleared and the buffer set back to 0. If the earlier deadline carried over,
    // the second run would be killed at once.
    world_->setToolMode(QStringLiteral("programmer"), QString());
    t.graceful_abort_buffer_s = 0;
    set_timings(t);
    ProgrammerRun second(*session_);
    QVERIFY(second.run(program_cmd()).first);
    // A positive run_id shows that the second run got its own identity.
    QVERIFY(second.run_id() > 0);
    QVERIFY(!file_lines(*session_).join('\n').contains(QStringLiteral("Graceful-abort")));
    QVERIFY(!session_->programmer_pid());  // cleared with the run
}

// Flood mode writes 5000 "Writing block" lines. All of them must reach the screen within 20 s.
void TestProgrammerRunner::flood_of_output() {
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("flood"));
    QElapsedTimer clock;
    clock.start();
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(ok);
    QVERIFY2(clock.elapsed() < 20000, "thousands of lines are read without stalling");
    const QStringList screen = view_->screen();
    QCOMPARE(screen.filter(QStringLiteral("Writing block")).size(), 5000);
    // Status texts follow the phases, not the flood.
    QCOMPARE(view_->statuses().size(), 3 + 11 + 2 + 11 + 1);
}

// The crash must show up as a failed run that the watchdog did not end, so the output holds no
// timeout marker.
void TestProgrammerRunner::crashing_tool() {
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("crash"));
    const auto [ok, output] = run_cli(*session_, program_cmd());
    QVERIFY(!ok);
    QVERIFY(!output.contains(QStringLiteral("[TIMEOUT")));
}

QTEST_GUILESS_MAIN(TestProgrammerRunner)
#include "test_programmer_runner.moc"
