// Whole update sessions through the engine with no window, against the box emulator on a pseudo-terminal,
// the programmer stand-in and the Windows tool stand-ins, all as the product runs them. Every time limit
// is shortened.
#include "simulator/sim_files.h"
#include "support/session_harness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace orvi;
using orvi::sim::BoxMode;
using orvi::sim::BoxOptions;

namespace {

// The step separators a full session writes, in order.
const QStringList ALL_SECTIONS = {
    "DIAGNOSTIC INFO — System",
    "PRE-FLIGHT — FIRMWARE INTEGRITY CHECK",
    "STEP 1 — CURRENT FIRMWARE CHECK",
    "STEP 2 — ENTER DFU MODE (DPL)",
    "STEP 3 — WAITING FOR DFU DEVICE",
    "STEP 4 — PROGRAMMING FIRMWARE",
    "STEP 5 — RESET DEVICE",
    "STEP 6 — WAITING FOR DEVICE REBOOT",
    "STEP 7 — FIRMWARE VERSION CHECK",
    "DONE",
};

}  // namespace

// Each test builds its box and tool modes, runs one session through the harness and then checks
// the log text, the result line and the view's records.
class TestUpdateE2E : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void current_box_updated();
    void missing_driver_installed_and_update_continues();
    void dfu_device_never_appears();
    void programmer_failure();
    void hung_programmer();
    void go_fails_and_reset_succeeds();
    void port_returns_under_another_name();

private:
    // The box joins the harness's host, and the returned reference lets a test check or steer the
    // box's state.
    sim::BoxEmulator& add_box(BoxOptions options = {}) { return harness_->host.add_box(options); }
    // Runs one whole session on its worker thread and waits for its end.
    bool run_session(const QString& ui_mode = QStringLiteral("developer"));
    // log_text, result_line and logged all read from the harness, so they can be called only while
    // harness_ lives, that is, between init and cleanup.
    QString log_text() const { return harness_->log_text(); }
    QString result_line() const { return harness_->result_line(); }
    bool logged(const QString& line) const { return log_text().contains(line); }
    // Each title must appear as its own line, framed by CRLF and two leading spaces. Each search
    // starts where the previous title was found, so a title that appears only earlier in the text
    // fails.
    void expect_sections_in_order(const QStringList& sections) const {
        const QString text = log_text();
        qsizetype at = 0;
        for (const QString& title : sections) {
            const qsizetype found = text.indexOf(QStringLiteral("\r\n  %1\r\n").arg(title), at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("section missing or out of order: ") + title));
            at = found;
        }
    }

    // Created anew in init with the session timing preset, and reset in cleanup.
    std::unique_ptr<test::SessionHarness> harness_;
};

void TestUpdateE2E::init() {
    harness_ = std::make_unique<test::SessionHarness>(test::TimingPreset::session);
    QVERIFY2(harness_->host.valid(), qPrintable(harness_->host.error()));
}

void TestUpdateE2E::cleanup() { harness_.reset(); }

bool TestUpdateE2E::run_session(const QString& ui_mode) {
    const SessionSettings settings = harness_->settings();
    if (!UpdateSession::validate(settings).isEmpty()) return false;
    harness_->begin(ui_mode);
    harness_->launch(settings);
    return harness_->wait_outcome();
}

// A box with default options goes from 0.310 to 0.319, passes all the sections in order and ends
// with view rows 0 to 6 all marked done.
void TestUpdateE2E::current_box_updated() {
    sim::BoxEmulator& box = add_box();
    QVERIFY(box.isRunning());
    QVERIFY(run_session());

    QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
    QCOMPARE(harness_->session->fw_pre().value_or(QString()), QStringLiteral("0.310"));
    QCOMPARE(harness_->session->fw_post().value_or(QString()), QStringLiteral("0.319"));
    QVERIFY(harness_->view().outcomes().first().ok);
    QCOMPARE(box.version(), QStringLiteral("0.319"));
    expect_sections_in_order(ALL_SECTIONS);
    QVERIFY(logged(QStringLiteral("[INFO] step=3 ✔  DFU device detected.")));
    QVERIFY(logged(QStringLiteral("[INFO] step=3 ✔  DFU driver present.")));
    QVERIFY(logged(QStringLiteral("[INFO] step=4 Programming complete.")));
    QVERIFY(logged(QStringLiteral("[INFO] step=5 ✔  Go command accepted.")));
    QVERIFY(logged(QStringLiteral("[INFO] step=6 ✔  COM7 is back.")));
    QVERIFY(logged(QStringLiteral("✔  Version matches expected v0.319.")));
    QVERIFY(logged(QStringLiteral("========== SESSION END  result=PASS ==========")));
    QVERIFY(!logged(QStringLiteral("FAILURE DIAGNOSTIC DUMP")));
    const QStringList rows = harness_->view().steps();
    for (int row = 0; row <= 6; ++row) QVERIFY2(rows.contains(QStringLiteral("%1:done").arg(row)), qPrintable(rows.join(',')));
}

// The driver is missing, so step 3 installs it with pnputil, and the update still passes in the
// customer mode. The tool log must show exactly one /add-driver call.
void TestUpdateE2E::missing_driver_installed_and_update_continues() {
    BoxOptions options;
    options.dfuDriverInstalled = false;
    sim::BoxEmulator& box = add_box(options);
    QVERIFY(run_session(QStringLiteral("customer")));

    QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
    QVERIFY(box.dfuDriverInstalled());
    QVERIFY(logged(QStringLiteral("[WARN] step=3 DFU driver not installed — attempting silent install...")));
    QVERIFY(logged(QStringLiteral("[INFO] step=3 Driver install: pnputil succeeded. ")));
    QVERIFY(logged(QStringLiteral("[INFO] step=3 ✔  DFU device ready with driver.")));
    QVERIFY(harness_->view().status_kinds().contains(QStringLiteral("installing_driver")));
    QCOMPARE(harness_->world.toolLog(QStringLiteral("pnputil")).filter(QStringLiteral("/add-driver")).size(), 1);
}

// With a 2 s DFU wait and a 600000 ms appear delay, step 3 times out. The expected sections are
// the first five titles, up to STEP 3, followed by the failure dump.
void TestUpdateE2E::dfu_device_never_appears() {
    Timings t = timings();
    t.dfu_wait_timeout = 2.0;
    set_timings(t);
    BoxOptions options;
    options.dfuAppearDelayMs = 600000;  // leaves USB after DPL and never comes back as the DFU device
    add_box(options);
    QVERIFY(run_session());

    QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=3  reason=E_DFU_NOT_FOUND  fw_pre=0.310  fw_post=-"));
    QVERIFY(logged(QStringLiteral("[ERROR] step=3 reason=E_DFU_NOT_FOUND DFU device not detected.")));
    // The snapshots of the wait reach the file; their headers are for the developer screen.
    QVERIFY(logged(QStringLiteral("    pnputil    : not found (rc=0, no 'VID_0483&PID_DF11' in output)")));
    QVERIFY(!logged(QStringLiteral("DFU detection probe (all methods):")));
    expect_sections_in_order(ALL_SECTIONS.mid(0, 5) + QStringList{"FAILURE DIAGNOSTIC DUMP — USB topology"});
    // No programmer call with "-e all" is recorded, so the session never reached the erase in step
    // 4.
    QVERIFY(harness_->world.toolLog(QStringLiteral("programmer")).filter(QStringLiteral("-e all")).isEmpty());
}

void TestUpdateE2E::programmer_failure() {
    add_box();
    harness_->world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    QVERIFY(run_session());

    QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-"));
    const QString text = log_text();
    // The three hints must follow the failure line in this order, each found strictly after the
    // one before it.
    const qsizetype failed = text.indexOf(QStringLiteral("[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED."));
    QVERIFY(failed > 0);
    const QStringList hints = {"[WARN] step=4 If the error says 'Target device not found', the DFU",
                               "[WARN] step=4 driver may need to be installed. Try running as",
                               "[WARN] step=4 Administrator or install STM32CubeProgrammer."};
    qsizetype at = failed;
    for (const QString& hint : hints) {
        const qsizetype found = text.indexOf(hint, at);
        QVERIFY2(found > at, qPrintable(hint));
        at = found;
    }
    QVERIFY(logged(QStringLiteral("[ERROR] step=4   Error: Mass erase operation failed.Please verify flash protection")));
    // The session stops at step 4, so no reset section is written.
    QVERIFY(!logged(QStringLiteral("STEP 5 — RESET DEVICE")));
}

// The 2 s watchdog kill appears in the session log with a step=4 prefix, followed by the
// programming failure line.
void TestUpdateE2E::hung_programmer() {
    Timings t = timings();
    t.cli_timeout_s = 2.0;
    set_timings(t);
    add_box();
    harness_->world.setToolMode(QStringLiteral("programmer"), QStringLiteral("stall"));
    QVERIFY(run_session());

    QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=4  reason=E_CLI_TIMEOUT  fw_pre=0.310  fw_post=-"));
    QVERIFY(logged(QStringLiteral("[ERROR] step=4 reason=E_CLI_TIMEOUT CLI exceeded 2s — process killed. Command: %1")
                       .arg(harness_->world.programmerPath())));
    QVERIFY(logged(QStringLiteral("[ERROR] step=4 Programming FAILED.")));
}

// When -g fails, step 5 falls back to -rst, and the session still passes with the same versions.
void TestUpdateE2E::go_fails_and_reset_succeeds() {
    add_box();
    harness_->world.setToolMode(QStringLiteral("programmer"), QStringLiteral("go-fails"));
    QVERIFY(run_session());

    QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
    QVERIFY(logged(QStringLiteral("[WARN] step=5 -g failed, trying -rst...")));
    QVERIFY(logged(QStringLiteral("[INFO] step=5 ✔  Reset via -rst.")));
    QVERIFY(!logged(QStringLiteral("Go command accepted.")));
}

// COM7 is held back far beyond the 1.5 s port wait. This test drives begin and launch itself,
// because it must change the port list while the session runs.
void TestUpdateE2E::port_returns_under_another_name() {
    Timings t = timings();
    t.vcp_wait_timeout = 1.5;
    set_timings(t);
    sim::BoxEmulator& box = add_box();
    box.setBootDelay(600000);  // COM7 itself does not come back in time
    harness_->begin(QStringLiteral("developer"));
    harness_->launch();
    // Once the box is in its bootloader, a port of the same kind turns up under another name.
    QVERIFY(box.waitForMode(BoxMode::Dfu, 20000));
    QVERIFY(sim::simfiles::replacePortLines(
        harness_->world.root(), {QStringLiteral("COM8")},
        {{QStringLiteral("COM8"), QStringLiteral("STMicroelectronics Virtual COM Port (COM8)"), QStringLiteral("0483"),
          QStringLiteral("5740"), QString()}}));
    QVERIFY(harness_->session->wait_for_worker(90000));

    // Even with COM8 present, step 6 fails with reason "-" and warns that COM7 did not
    // re-enumerate, so no version check follows.
    QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=6  reason=-  fw_pre=0.310  fw_post=-"));
    QVERIFY(logged(QStringLiteral("[WARN] step=6 COM7 did not re-enumerate.")));
    QVERIFY(logged(QStringLiteral("[INFO] step=5 ✔  Go command accepted.")));
    QVERIFY(!logged(QStringLiteral("STEP 7 —")));
}

QTEST_GUILESS_MAIN(TestUpdateE2E)
#include "test_update_e2e.moc"
