// A port call that never returns must not hang the program: USB-serial drivers are known to block in
// opens, writes and closes (and Wine's overlapped WaitCommEvent blocks every open of an idle UART). The
// test platform's port blocks in the chosen call until it is released at teardown; each step must end
// within its limit with its failure while the call is still stuck, and neither the step, the session's
// close nor the link's own end may wait for it.
#include "device/serial_link.h"
#include "device/serial_steps.h"
#include "session/step_loop.h"
#include "support/session_harness.h"
#include "support/test_platform.h"

#include <QElapsedTimer>
#include <QTest>

using namespace orvi;
using orvi::test::TestPlatform;

Q_DECLARE_METATYPE(orvi::PortCall)

namespace {

constexpr double CALL_LIMIT_S = 0.5;
// The longest any of the steps below may take with a stuck call: its own short waits, one given-up call
// and five quick open attempts, with room for a busy machine. Without the limit each would never end.
constexpr qint64 STEP_BOUND_MS = 6000;

const QString CLI = QStringLiteral("C:\\Tools\\STM32_Programmer_CLI.exe");
const QString FIRMWARE = QStringLiteral("C:\\Orvi\\firmware\\Norlem_latest.bin");
const QString COM7 = QStringLiteral("COM7");
const QString BAUD = QStringLiteral("115200");

// The simulated host with the test platform over it, the port limit short.
struct HangBench {
    HangBench() : bench(test::TimingPreset::serial_fast) {
        Timings t = timings();
        t.port_call_limit = CALL_LIMIT_S;
        set_timings(t);
        auto owned = std::make_unique<TestPlatform>(bench.host.root());
        platform = owned.get();
        set_platform(std::move(owned));
    }
    test::SessionHarness bench;
    TestPlatform* platform = nullptr;
};

// What a step returned, or the serial failure that left it.
struct StepEnd {
    bool ok = false;
    QString thrown_kind;  // empty: the step returned
    qint64 elapsed_ms = 0;
};

StepEnd run_serial_step(UpdateSession& session, int step) {
    StepEnd end;
    QElapsedTimer clock;
    clock.start();
    try {
        switch (step) {
        case 1:
            end.ok = run_step(session, Step::current_firmware_check,
                              [&] { return step_pre_gv_check(session, CLI, FIRMWARE, COM7, BAUD); });
            break;
        case 2:
            end.ok = run_step(session, Step::enter_dfu_mode, [&] { return step_enter_dpl(session, COM7, BAUD); });
            break;
        default:
            end.ok = run_step(session, Step::firmware_version_check, [&] { return step_verify_gv(session, COM7, BAUD).first; });
            break;
        }
    } catch (const SerialError& error) {
        end.thrown_kind = error.kind();
    }
    end.elapsed_ms = clock.elapsed();
    return end;
}

}  // namespace

class TestPortHang : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void a_step_ends_within_its_limit_while_a_port_call_hangs_data();
    void a_step_ends_within_its_limit_while_a_port_call_hangs();
    void a_later_open_of_a_hung_port_fails_at_once();
    void closing_the_window_does_not_wait_for_a_hung_call();
    void a_link_whose_close_hangs_is_left_behind();
};

// Whatever a test left blocked is released, and every given-up call's thread has ended and is freed, so
// nothing outlives the test into the sanitizers' reports.
void TestPortHang::cleanup() {
    if (auto* test_platform = dynamic_cast<TestPlatform*>(&platform())) test_platform->release_port_calls();
    QCOMPARE(reap_given_up_ports(10000), 0);
}

void TestPortHang::a_step_ends_within_its_limit_while_a_port_call_hangs_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<PortCall>("call");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("thrown_kind");  // empty: the step returns
    QTest::addColumn<QString>("line");         // in the file lines (empty: no check)

    const QString open_hung = QStringLiteral("opening COM7 did not return within 0.5s; the port COM7 is given up");
    const QString write_hung = QStringLiteral("a write to COM7 did not return within 0.5s; the port COM7 is given up");
    // Step 1 is lenient: a port that hangs is a port problem, a warning; step 2 then cannot use the port.
    QTest::newRow("step 1, open") << 1 << PortCall::open << true << QString() << "[WARN] step=1 GV check skipped: " + open_hung;
    QTest::newRow("step 1, write") << 1 << PortCall::write << true << QString() << "[WARN] step=1 GV check skipped: " + write_hung;
    QTest::newRow("step 1, close") << 1 << PortCall::close << true << QString() << "[INFO] step=1 Current firmware: v0.310";
    QTest::newRow("step 2, open") << 2 << PortCall::open << false << QString()
                                  << "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + open_hung;
    QTest::newRow("step 2, write") << 2 << PortCall::write << false << QString()
                                   << "[ERROR] step=2 reason=E_PORT_OPEN Cannot send DPL to COM7: " + write_hung;
    QTest::newRow("step 2, close") << 2 << PortCall::close << true << QString() << "[INFO] step=2 ✔  DPL acknowledged.";
    // Step 7's first open hangs; the four after it are refused at once while that call is stuck.
    QTest::newRow("step 7, open") << 7 << PortCall::open << false << QString()
                                  << "[ERROR] step=7 reason=E_PORT_OPEN Cannot open COM7 for GV after 5 attempts: could "
                                     "not open port COM7: an earlier call on it has not returned";
    // A serial failure after step 7 opened its port leaves the step; the session ends FAIL on it.
    QTest::newRow("step 7, write") << 7 << PortCall::write << false << PORT_HUNG_KIND << QString();
    QTest::newRow("step 7, close") << 7 << PortCall::close << true << QString() << "[INFO] step=7 ✔  Firmware version: v0.310";
}

void TestPortHang::a_step_ends_within_its_limit_while_a_port_call_hangs() {
    QFETCH(int, step);
    QFETCH(PortCall, call);
    QFETCH(bool, ok);
    QFETCH(QString, thrown_kind);
    QFETCH(QString, line);

    HangBench hang;
    UpdateSession& session = hang.bench.begin();
    sim::BoxEmulator& box = hang.bench.host.add_box();
    QVERIFY(box.isRunning());
    hang.platform->block_port_calls(COM7, {call});

    const StepEnd end = run_serial_step(session, step);
    QCOMPARE(end.thrown_kind, thrown_kind);
    if (thrown_kind.isEmpty()) QCOMPARE(end.ok, ok);
    QVERIFY2(end.elapsed_ms < STEP_BOUND_MS, qPrintable(QString::number(end.elapsed_ms)));
    // The step did not wait for the call: it is still stuck.
    QCOMPARE(hang.platform->blocked_port_calls(), 1);
    if (!line.isEmpty()) QVERIFY2(hang.bench.file_lines().contains(line), qPrintable(hang.bench.file_lines().join(QLatin1Char('\n'))));
    if (step == 2 && call != PortCall::close) QCOMPARE(box.dplCount(), 0);  // DPL never left: the box is unchanged
}

// Step 1's open hangs; step 2 is refused at once instead of hanging again, and fails with E_PORT_OPEN.
void TestPortHang::a_later_open_of_a_hung_port_fails_at_once() {
    HangBench hang;
    UpdateSession& session = hang.bench.begin();
    hang.bench.host.add_box();
    hang.platform->block_port_calls(COM7, {PortCall::open});
    QVERIFY(run_serial_step(session, 1).ok);

    const StepEnd step2 = run_serial_step(session, 2);
    QVERIFY(!step2.ok);
    QVERIFY2(step2.elapsed_ms < qint64(CALL_LIMIT_S * 1000), qPrintable(QString::number(step2.elapsed_ms)));
    QVERIFY(hang.bench.file_lines().contains(QStringLiteral(
        "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: could not open port COM7: an earlier call on it has not returned")));
    QCOMPARE(hang.platform->blocked_port_calls(), 1);

    // Once the stuck call returns and its thread has ended, the port is used again.
    hang.platform->release_port_calls();
    QCOMPARE(reap_given_up_ports(10000), 0);
    SerialLink link;
    link.open(COM7, 115200, 0.1);
    QVERIFY(link.is_open());
}

// The whole session with the port's open stuck in step 1: closing the window returns at once, writes the
// closing lines once, and the worker ends on its own within the limit while the call stays stuck.
void TestPortHang::closing_the_window_does_not_wait_for_a_hung_call() {
    HangBench hang;
    hang.bench.host.add_box();
    hang.platform->block_port_calls(COM7, {PortCall::open});
    UpdateSession& session = hang.bench.begin();
    hang.bench.launch();
    QTRY_COMPARE_WITH_TIMEOUT(hang.platform->blocked_port_calls(), 1, 30000);

    QElapsedTimer clock;
    clock.start();
    const auto closed = session.on_close();
    QVERIFY2(clock.elapsed() < qint64(CALL_LIMIT_S * 1000), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(closed.has_value());
    QVERIFY(session.wait_for_worker(STEP_BOUND_MS));
    QCOMPARE(hang.platform->blocked_port_calls(), 1);
    const QString log = hang.bench.log_text();
    QCOMPARE(log.count(QStringLiteral("] [INFO] RESULT: ")), 1);
    QVERIFY2(log.contains(QStringLiteral("RESULT: ABORTED  step=1  reason=window_closed")), qPrintable(log.right(1500)));
}

// A link whose close hangs ends (its destructor returns) within the limit; the close stays behind.
void TestPortHang::a_link_whose_close_hangs_is_left_behind() {
    HangBench hang;
    hang.bench.host.add_box();
    hang.platform->block_port_calls(COM7, {PortCall::close});
    QElapsedTimer clock;
    {
        SerialLink link;
        link.open(COM7, 115200, 0.1);
        link.write(QByteArrayLiteral("GV\r\n"));
        link.wait_written();
        clock.start();
    }
    QVERIFY2(clock.elapsed() < qint64(CALL_LIMIT_S * 1000) + 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(hang.platform->blocked_port_calls(), 1);
    QCOMPARE(reap_given_up_ports(0), 1);
}

QTEST_GUILESS_MAIN(TestPortHang)
#include "test_port_hang.moc"
