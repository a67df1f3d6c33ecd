// Steps 3 to 6 one at a time, against the programmer and Windows tool stand-ins, with the box's DFU-side
// state published directly (the whole chain against the box emulator is in tests/e2e).
#include "device/serial_steps.h"
#include "dfu/dfu_steps.h"
#include "dfu/dfu_detection.h"
#include "support/session_harness.h"
#include "host/config.h"

#include "session/step_loop.h"

#include <QTest>
#include <QThread>

using namespace orvi;
using namespace orvi::test;

namespace {

const QString VCP = QStringLiteral("COM7");
const QString ADDR = QStringLiteral("0x08000000");

sim::PortLine box_port() {
    return {VCP, QStringLiteral("STMicroelectronics Virtual COM Port (COM7)"), QStringLiteral("0483"),
            QStringLiteral("5740"), QStringLiteral("/dev/null")};
}

}  // namespace

class TestDfuSteps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void step3_device_present();
    // Publishes the box in DFU and replaces its port entry with one named DFU, with an empty path.
    // The test then calls the step directly, not through run_step, and checks how many times the
    // external tools ran.
    void step3_in_process_query_and_one_snapshot_run();
    void step3_device_never_appears();
    void step3_immediate_abort_ends_the_wait();
    void step3_installs_a_missing_driver();
    void step3_device_lost_after_install();
    void step3_failed_install_still_passes();
    void step4_programs();
    void step4_failure_data();
    void step4_failure();
    void step5_data();
    void step5();
    void step6_data();
    void step6();
    void repair_step6_data();
    void repair_step6();

private:
    // Begins the harness session in the given UI mode. init always starts a developer session, and
    // a test that needs another mode calls this again on the same harness.
    void start(const QString& ui_mode);
    QStringList screen() const { return harness_->screen_lines(); }
    QString programmer() const { return harness_->world.programmerPath(); }

    // init recreates the harness and cleanup destroys it, so each test function starts from its
    // own world files and session.
    std::unique_ptr<SessionHarness> harness_;
};

void TestDfuSteps::init() {
    // The dfu_steps timing preset is the base that individual tests read through timings() and
    // shorten with set_timings().
    harness_ = std::make_unique<SessionHarness>(TimingPreset::dfu_steps);
    // Stops the test with the host's own error text when the host side could not be set up, before
    // any session begins.
    QVERIFY2(harness_->host.valid(), qPrintable(harness_->host.error()));
    start(QStringLiteral("developer"));
}

void TestDfuSteps::start(const QString& ui_mode) { harness_->begin(ui_mode); }

void TestDfuSteps::cleanup() { harness_.reset(); }

void TestDfuSteps::step3_device_present() {
    // The "dfu" state publishes the box as sitting in its bootloader. The driver argument is left
    // at its default, which the first test expects to mean the driver is present.
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu")));
    QVERIFY(run_step(*harness_->session, Step::wait_for_dfu_device,
            [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); }));

    // On success the log holds exactly two INFO lines: detection first, then the driver check.
    QCOMPARE(message_lines(*harness_->session),
             QStringList({"[INFO] step=3 ✔  DFU device detected.", "[INFO] step=3 ✔  DFU driver present."}));
    const QStringList file = file_lines(*harness_->session);
    // The box in its bootloader is a present USB device: the in-process query sees it first, as on Windows.
    QVERIFY(file.contains(QStringLiteral("    cfgmgr     : FOUND (matched 'USB\\VID_0483&PID_DF11')\n"
                                         "    portlist   : not found (0 ports enumerated)\n"
                                         "    pnputil    : FOUND (matched 'VID_0483&PID_DF11')\n"
                                         "    powershell : FOUND\n"
                                         "    wmic       : FOUND")));
    // The first three screen lines all come from the tick at t=0s. They are the wait counter, the
    // VCP status (GONE, because the VCP is not listed) and the header of the filtered USB
    // snapshot.
    const QStringList shown = screen();
    const QStringList expected_start{"  Waiting for DFU... 0s", "  [t=0s] VCP COM7: GONE",
                                     "  [t=0s] USB topology snapshot (STM-filtered):"};
    QCOMPARE(shown.mid(0, 3), expected_start);
    QVERIFY(shown.contains(QStringLiteral("  [t=0s] USB topology snapshot (all USB devices):")));
    QVERIFY(shown.contains(QStringLiteral("  [t=0s] DFU detection probe (all methods):")));
    QVERIFY(shown.contains(QStringLiteral("  detected via: cfgmgr")));
    QVERIFY(shown.contains(QStringLiteral("Testing DFU driver communication...")));
    // The view numbers steps one lower than the step= tag in the log. Step 3 appears as "2:", step
    // 4 as "3:", step 5 as "4:" and step 6 as "5:".
    QCOMPARE(harness_->view().steps(), QStringList({"2:active", "2:done"}));
    // Only the first two statuses are fixed: the opening text with the 20-second limit, then the
    // first counter update at 0s.
    QCOMPARE(harness_->view().statuses().mid(0, 2),
             QStringList({"Switching device into update mode... (this takes up to 20 seconds)",
                          "Switching device into update mode... 0s of 20s"}));
    // The driver check runs the programmer exactly once, with the option-byte display arguments
    // that cli_driver_probe_args builds in test_programmer.
    QCOMPARE(harness_->world.toolLog(QStringLiteral("programmer")), QStringList{"-c port=USB1 -ob displ"});
}

// The in-process query sees the device, so no tool runs to find it; the two USB snapshots of a tick share
// one pnputil run (the verbose probe, when on, runs its own).
void TestDfuSteps::step3_in_process_query_and_one_snapshot_run() {
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu")));
    // Replaces the entries for the named ports with the given ones. Here the box is listed under
    // the name DFU with its bootloader description and ids.
    QVERIFY(sim::simfiles::replacePortLines(
        harness_->world.root(), {QStringLiteral("DFU")},
        {{QStringLiteral("DFU"), QStringLiteral("STM32  BOOTLOADER"), QStringLiteral("0483"), QStringLiteral("df11"), QString()}}));
    QVERIFY(step_wait_for_dfu(*harness_->session, programmer(), VCP));
    const QStringList shown = screen();
    QVERIFY(shown.contains(QStringLiteral("  detected via: cfgmgr")));
    // Worked number: with either snapshot flag on and the verbose probe on, expected is 1 + 1 = 2
    // pnputil runs. With every flag off it is 0. The filtered and full snapshots together never
    // add more than one run.
    const int expected = (DIAG_DFU_USB_SNAPSHOTS || DIAG_DFU_USB_FULL_SNAPSHOTS ? 1 : 0) + (DIAG_DFU_PROBE_VERBOSE ? 1 : 0);
    QCOMPARE(harness_->world.toolLog(QStringLiteral("pnputil")).count(QStringLiteral("/enum-devices /connected")), expected);
    // The device was already found in process, so powershell runs only when the verbose probe is
    // compiled in.
    QCOMPARE(harness_->world.toolLog(QStringLiteral("powershell")).size(), DIAG_DFU_PROBE_VERBOSE ? 1 : 0);
    const qsizetype filtered = shown.indexOf(QStringLiteral("  [t=0s] USB topology snapshot (STM-filtered):"));
    const qsizetype full = shown.indexOf(QStringLiteral("  [t=0s] USB topology snapshot (all USB devices):"));
    // Both snapshots come from tick zero, and the filtered one is printed before the full one.
    QVERIFY(filtered >= 0 && full > filtered);
}

void TestDfuSteps::step3_device_never_appears() {
    // A 1.5 s timeout with a 1 s snapshot interval gives ticks at 0s and 1s before giving up. That
    // is why the screen shows "Waiting for DFU... 1s" and a second snapshot stamped t=1s.
    Timings t = timings();
    t.dfu_wait_timeout = 1.5;
    t.snapshot_interval = 1.0;
    set_timings(t);
    // The box is published as gone while its VCP stays listed. The box therefore never enters DFU,
    // and its serial port never disappears.
    QVERIFY(write_box_state(harness_->world, QStringLiteral("gone")));
    QVERIFY(sim::simfiles::replacePortLines(harness_->world.root(), {VCP}, {box_port()}));

    QVERIFY(!run_step(*harness_->session, Step::wait_for_dfu_device,
            [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); }));
    QCOMPARE(message_lines(*harness_->session).last(),
             QStringLiteral("[ERROR] step=3 reason=E_DFU_NOT_FOUND DFU device not detected."));
    // The failure leaves E_DFU_NOT_FOUND as the session's last error code, matching the reason=
    // field of the ERROR line.
    QCOMPARE(harness_->session->last_error_code().value_or(QString()), reason::E_DFU_NOT_FOUND);
    const QStringList shown = screen();
    QVERIFY(shown.contains(QStringLiteral("  Waiting for DFU... 1s")));
    // Across the two ticks the VCP line appears only once, at t=0s.
    QCOMPARE(shown.filter(QStringLiteral("] VCP COM7:")), QStringList{"  [t=0s] VCP COM7: present"});
    QVERIFY(shown.contains(QStringLiteral("  [t=1s] USB topology snapshot (STM-filtered):")));
    QCOMPARE(harness_->view().steps(), QStringList({"2:active", "2:error"}));
    // Without a detected device the driver check never runs, so the programmer log stays empty.
    QVERIFY(harness_->world.toolLog(QStringLiteral("programmer")).isEmpty());
}

// Runs the blocking wait on a worker thread, so that the main thread can abort it once the first
// counter line is on screen.
void TestDfuSteps::step3_immediate_abort_ends_the_wait() {
    QVERIFY(write_box_state(harness_->world, QStringLiteral("gone")));
    // The worker writes this flag, and it is read only after wait() has returned.
    bool threw = false;
    QThread* worker = QThread::create([&] {
        try {
            // An immediate abort does not make run_step return false. It propagates
            // UpdateSession::Abort out of the step, and the worker catches it here.
            run_step(*harness_->session, Step::wait_for_dfu_device,
                    [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); });
        } catch (const UpdateSession::Abort&) {
            threw = true;
        }
    });
    worker->start();
    // Polls while running the event loop, for up to 30 s, until the wait has started.
    QTRY_VERIFY_WITH_TIMEOUT(screen().contains(QStringLiteral("  Waiting for DFU... 0s")), 30000);
    harness_->session->abort_immediately();
    // A bounded join: if the abort does not end the wait, the test fails here instead of hanging.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(threw);
    // An aborted wait must not write the not-found error to the log file.
    QVERIFY(!file_lines(*harness_->session).join('\n').contains(QStringLiteral("DFU device not detected.")));
}

void TestDfuSteps::step3_installs_a_missing_driver() {
    // Starts a customer session on top of the developer one that init began. The driver statuses
    // below are checked under this mode.
    start(QStringLiteral("customer"));
    // driver=false publishes the box in DFU without its driver, so the step has to install one
    // before it can finish.
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu"), /*driver=*/false));
    QVERIFY(run_step(*harness_->session, Step::wait_for_dfu_device,
            [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); }));

    const QStringList lines = message_lines(*harness_->session);
    // Exactly four lines: detection, the install warning, the install result and the final ready
    // line.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("[INFO] step=3 ✔  DFU device detected."));
    QCOMPARE(lines[1], QStringLiteral("[WARN] step=3 DFU driver not installed — attempting silent install..."));
    // Only the prefix of the install result is fixed. The text after "succeeded. " is not checked.
    QVERIFY2(lines[2].startsWith(QStringLiteral("[INFO] step=3 Driver install: pnputil succeeded. ")), qPrintable(lines[2]));
    QCOMPARE(lines[3], QStringLiteral("[INFO] step=3 ✔  DFU device ready with driver."));
    // The view records exactly two status kinds for this step: the install starting, then the
    // install done.
    QCOMPARE(harness_->view().status_kinds(), QStringList({"installing_driver", "driver_installed"}));
    QVERIFY(harness_->view().statuses().contains(QStringLiteral("Installing USB driver (admin permission required)...")));
    // The last status already announces programming, because step 3 sets it as it finishes.
    QCOMPARE(harness_->view().statuses().last(), QStringLiteral("Programming firmware — please wait..."));
    QCOMPARE(harness_->view().steps().last(), QStringLiteral("2:done"));
}

void TestDfuSteps::step3_device_lost_after_install() {
    Timings t = timings();
    // Shortens the wait for the device to re-enumerate after the install to 1 s, so the
    // lost-device path ends quickly.
    t.driver_reenumerate = 1.0;
    set_timings(t);
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu"), /*driver=*/false));
    // Starts as true, so the check below passes only if the worker actually stored false.
    bool ok = true;
    QThread* worker = QThread::create([&] { ok = run_step(*harness_->session, Step::wait_for_dfu_device,
            [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); }); });
    worker->start();
    // The device leaves while the step waits for it to re-enumerate with the new driver.
    QTRY_VERIFY_WITH_TIMEOUT(message_lines(*harness_->session).filter(QStringLiteral("Driver install: ")).size() == 1, 30000);
    QVERIFY(write_box_state(harness_->world, QStringLiteral("gone")));
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(!ok);
    // This failure carries its own reason, E_DFU_DRIVER_INSTALL, not the not-found reason of a
    // device that never appeared.
    QCOMPARE(message_lines(*harness_->session).last(),
             QStringLiteral("[ERROR] step=3 reason=E_DFU_DRIVER_INSTALL DFU device lost after driver install — try "
                            "re-running the update."));
    QCOMPARE(harness_->view().steps().last(), QStringLiteral("2:error"));
}

void TestDfuSteps::step3_failed_install_still_passes() {
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu"), /*driver=*/false));
    // Sets the pnputil tool to the "both-fail" mode, so the install reports failure with rc=1. The
    // step must still return true.
    harness_->world.setToolMode(QStringLiteral("pnputil"), QStringLiteral("both-fail"));
    QVERIFY(run_step(*harness_->session, Step::wait_for_dfu_device,
            [&] { return step_wait_for_dfu(*harness_->session, programmer(), VCP); }));
    const QStringList lines = message_lines(*harness_->session);
    // lines[2] is the install result, after the detection and warning lines, as in the successful
    // install test.
    QVERIFY2(lines[2].startsWith(QStringLiteral("[ERROR] step=3 Driver install: pnputil failed (modern rc=1: ")),
             qPrintable(lines[2]));
    QCOMPARE(lines.mid(3), QStringList({"[WARN] step=3 Driver install failed. Programming will likely fail.",
                                        "[WARN] step=3 Try running this application as Administrator, or",
                                        "[WARN] step=3 install STM32CubeProgrammer to get the driver."}));
    // A failed install records no reason code. An earlier code would otherwise stay the reason for
    // a later failure, as step4_failure shows.
    QVERIFY(!harness_->session->last_error_code());
    QCOMPARE(harness_->view().steps().last(), QStringLiteral("2:done"));
}

void TestDfuSteps::step4_programs() {
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu")));
    QVERIFY(run_step(*harness_->session, Step::program,
            [&] { return step_program_firmware(*harness_->session, programmer(), harness_->world.firmwarePath(), ADDR); }));
    QCOMPARE(message_lines(*harness_->session).last(), QStringLiteral("[INFO] step=4 Programming complete."));
    // The first screen line is the full program command with the programmer path, in the argument
    // order that cli_program_command builds.
    QCOMPARE(screen().first(), QStringLiteral("CMD: %1 -c port=USB1 -e all -w %2 0x08000000 -v")
                                   .arg(programmer(), harness_->world.firmwarePath()));
    QCOMPARE(harness_->view().steps(), QStringList({"3:active", "3:done"}));
    QCOMPARE(harness_->view().statuses().first(), QStringLiteral("Programming firmware — please wait..."));
    // Statuses run from the announcement to the verification phase that the programmer's output
    // reaches.
    QCOMPARE(harness_->view().statuses().last(), QStringLiteral("Verification complete."));
}

void TestDfuSteps::step4_failure_data() {
    QTest::addColumn<QString>("earlier_code");  // a reason code logged before the step, or empty
    QTest::addColumn<QString>("failed_line");
    // With no earlier code, the FAILED line carries reason=E_PROG_FAILED. When an error code was
    // logged earlier, the line has no reason= field and the earlier code stays the session's last
    // code.
    QTest::newRow("first failure carries E_PROG_FAILED")
        << "" << "[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.";
    QTest::newRow("an earlier code stays the reason") << "E_CLI_TIMEOUT" << "[ERROR] step=4 Programming FAILED.";
}

void TestDfuSteps::step4_failure() {
    QFETCH(QString, earlier_code);
    QFETCH(QString, failed_line);
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu")));
    // In "fail" mode the programmer exits with a failure, so step 4 returns false.
    harness_->world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    // Logs an error carrying the row's code before the step runs. An empty row logs nothing.
    if (!earlier_code.isEmpty()) harness_->session->log(QStringLiteral("earlier"), LogTag::error, earlier_code);
    QVERIFY(!run_step(*harness_->session, Step::program,
            [&] { return step_program_firmware(*harness_->session, programmer(), harness_->world.firmwarePath(), ADDR); }));
    // Slices the log from the row's FAILED line onward. Programmer output before it is ignored,
    // and the three WARN hint lines must follow it exactly.
    QCOMPARE(message_lines(*harness_->session).mid(message_lines(*harness_->session).indexOf(failed_line)),
             QStringList({failed_line, "[WARN] step=4 If the error says 'Target device not found', the DFU",
                          "[WARN] step=4 driver may need to be installed. Try running as",
                          "[WARN] step=4 Administrator or install STM32CubeProgrammer."}));
    // Worked case: with earlier code E_CLI_TIMEOUT the last code stays E_CLI_TIMEOUT. With an
    // empty row it becomes E_PROG_FAILED.
    QCOMPARE(harness_->session->last_error_code().value_or(QString()),
             earlier_code.isEmpty() ? reason::E_PROG_FAILED : earlier_code);
    QCOMPARE(harness_->view().steps(), QStringList({"3:active", "3:error"}));
}

void TestDfuSteps::step5_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("outcome");  // the step's WARN and INFO lines after the go command
    QTest::addColumn<int>("runs");
    // An empty mode leaves the programmer's default behaviour, which accepts -g. "go-fails" fails
    // only -g, and "fail" fails both commands.
    QTest::newRow("go accepted") << "" << QStringList{"[INFO] step=5 ✔  Go command accepted."} << 1;
    QTest::newRow("go fails, reset works")
        << "go-fails"
        << QStringList{"[WARN] step=5 -g failed, trying -rst...", "[INFO] step=5 ✔  Reset via -rst."} << 2;
    QTest::newRow("both fail")
        << "fail"
        << QStringList{"[WARN] step=5 -g failed, trying -rst...",
                       "[WARN] step=5 Both -g and -rst failed — device may have exited DFU already. Continuing."}
        << 2;
}

void TestDfuSteps::step5() {
    QFETCH(QString, mode);
    QFETCH(QStringList, outcome);
    QFETCH(int, runs);
    QVERIFY(write_box_state(harness_->world, QStringLiteral("dfu")));
    harness_->world.setToolMode(QStringLiteral("programmer"), mode);
    // The step returns true in all three rows, including the one where both commands fail.
    QVERIFY(run_step(*harness_->session, Step::reset, [&] { return step_reset_device(*harness_->session, programmer(), ADDR); }));
    const QStringList lines = message_lines(*harness_->session);
    QCOMPARE(lines.first(), QStringLiteral("[INFO] step=5 Sending go command (-g)..."));
    // Keeps only the lines whose text after the level and step tags starts with ✔, -g or Both.
    // That leaves the row's outcome lines and drops the programmer's output and the opening go
    // line.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\\[(WARN|INFO)\\] step=5 (✔|-g|Both)"))), outcome);
    const QStringList expected_runs =
        QStringList{"-c port=USB1 -g 0x08000000", "-c port=USB1 -rst"}.mid(0, runs);
    QCOMPARE(harness_->world.toolLog(QStringLiteral("programmer")), expected_runs);
    // Only the go command is shown as a CMD line.
    QCOMPARE(screen().filter(QStringLiteral("CMD: ")), QStringList{"CMD: " + programmer() + " -c port=USB1 -g 0x08000000"});
    QCOMPARE(harness_->view().steps(), QStringList({"4:active", "4:done"}));
}

void TestDfuSteps::step6_data() {
    QTest::addColumn<QString>("listed");  // the port name that is listed
    QTest::addColumn<bool>("back");
    // The step waits for COM7 by name, so the same box listed as COM8 counts as not back.
    QTest::newRow("same name") << "COM7" << true;
    QTest::newRow("another name") << "COM8" << false;
}

void TestDfuSteps::step6() {
    QFETCH(QString, listed);
    QFETCH(bool, back);
    Timings t = timings();
    // A 1.2 s timeout gives counter lines at 0s and 1s before the step gives up, as the screen
    // check below expects.
    t.vcp_wait_timeout = 1.2;
    set_timings(t);
    sim::PortLine line = box_port();
    line.device = listed;
    // Lists the box under the row's name only.
    QVERIFY(sim::simfiles::replacePortLines(harness_->world.root(), {listed}, {line}));
    QCOMPARE(run_step(*harness_->session, Step::wait_for_reboot, [&] { return step_wait_for_vcp_reboot(*harness_->session, VCP); }), back);
    if (back) {
        QCOMPARE(message_lines(*harness_->session), QStringList{"[INFO] step=6 ✔  COM7 is back."});
        QCOMPARE(harness_->view().steps(), QStringList({"5:active", "5:done"}));
    } else {
        QCOMPARE(message_lines(*harness_->session), QStringList{"[WARN] step=6 COM7 did not re-enumerate."});
        // A VCP that does not return is logged as a warning with no reason code, even though the
        // view marks the step as error.
        QVERIFY(!harness_->session->last_error_code());
        QCOMPARE(screen(), QStringList({"  Waiting for VCP... 0s", "  Waiting for VCP... 1s", "COM7 did not re-enumerate."}));
        QCOMPARE(harness_->view().statuses(), QStringList({"Waiting for device to reboot...", "Waiting for device... 0s",
                                                 "Waiting for device... 1s"}));
        QCOMPARE(harness_->view().steps(), QStringList({"5:active", "5:error"}));
    }
}

// The repair's step 6 polls through the same loop as the update's: the record's port, or else exactly
// one STM port that was not listed before the go command.
void TestDfuSteps::repair_step6_data() {
    QTest::addColumn<QStringList>("listed");    // STM ports listed while the step waits
    QTest::addColumn<QString>("vcp");           // the record's port ("" when none was recorded)
    QTest::addColumn<QStringList>("baseline");  // STM ports listed before the go command
    QTest::addColumn<QString>("found");         // "" when the box is not found
    QTest::addColumn<QString>("line");          // the step's last log line
    QTest::newRow("record's port back") << QStringList{"COM7"} << "COM7" << QStringList{} << "COM7"
                                        << "[INFO] step=6 ✔  COM7 is back.";
    // The record's port wins even when another new STM port is listed beside it.
    QTest::newRow("record's port beside a new one") << QStringList{"COM7", "COM9"} << "COM7" << QStringList{}
                                                    << "COM7" << "[INFO] step=6 ✔  COM7 is back.";
    QTest::newRow("one new port") << QStringList{"COM12"} << "COM7" << QStringList{} << "COM12"
                                  << "[INFO] step=6 ✔  The box is back on COM12 (COM7 did not return; COM12 "
                                     "appeared after the go command).";
    // Two new ports are ambiguous, so the box is not found.
    QTest::newRow("two new ports") << QStringList{"COM12", "COM13"} << "COM7" << QStringList{} << ""
                                   << "[WARN] step=6 COM7 did not re-enumerate.";
    // A port listed before the go command does not count as new, even when it is the only one
    // listed.
    QTest::newRow("listed before the go command") << QStringList{"COM12"} << "COM7" << QStringList{"COM12"} << ""
                                                  << "[WARN] step=6 COM7 did not re-enumerate.";
    QTest::newRow("no record, one new port") << QStringList{"COM12"} << "" << QStringList{} << "COM12"
                                             << "[INFO] step=6 ✔  The box is back on COM12.";
    // Without a record and without a new port, the step ends with its own warning instead of the
    // re-enumerate one.
    QTest::newRow("no record, no port") << QStringList{} << "" << QStringList{} << ""
                                        << "[WARN] step=6 No STM port appeared after the go command.";
}

void TestDfuSteps::repair_step6() {
    QFETCH(QStringList, listed);
    QFETCH(QString, vcp);
    QFETCH(QStringList, baseline);
    QFETCH(QString, found);
    QFETCH(QString, line);
    Timings t = timings();
    t.vcp_wait_timeout = 1.2;
    set_timings(t);
    // Builds one box entry per listed name. Replacing all four names that the rows use leaves only
    // the row's ports listed.
    QList<sim::PortLine> lines;
    for (const QString& device : listed) {
        sim::PortLine port = box_port();
        port.device = device;
        lines << port;
    }
    QVERIFY(sim::simfiles::replacePortLines(harness_->world.root(), {"COM7", "COM9", "COM12", "COM13"}, lines));
    std::optional<QString> port;
    // run_step takes a bool. The lambda keeps the optional port for the checks below and reports
    // whether one was found.
    const bool ok = run_step(*harness_->session, Step::wait_for_reboot, [&] {
        port = step_wait_for_repaired_box(*harness_->session, vcp, baseline);
        return port.has_value();
    });
    QCOMPARE(ok, !found.isEmpty());
    QCOMPARE(port.value_or(QString()), found);
    QCOMPARE(message_lines(*harness_->session).last(), line);
    // The view marks step 6 as done exactly when a port was found.
    QCOMPARE(harness_->view().steps(), QStringList({"5:active", found.isEmpty() ? "5:error" : "5:done"}));
}

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestDfuSteps)
#include "test_dfu_steps.moc"
