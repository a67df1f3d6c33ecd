// Steps 1, 2 and 7 against the box emulator over a real pseudo-terminal, driven through an update session
// with a recording view. The assertions are the lines support reads: the file lines and the developer
// screen (which also shows the screen-only lines).
#include "device/serial_steps.h"
#include "device/protocol.h"
#include "support/session_harness.h"
#include "simulator/box_protocol.h"

#include <QFile>
#include "session/step_loop.h"

#include <QTest>

using namespace orvi;
using orvi::sim::BoxBehaviour;
using orvi::sim::BoxMode;

// Registers BoxBehaviour so it can be a data column.
Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

namespace {

// Step 7 through the chain's loop, which opens and closes it: (ok, version).
std::pair<bool, std::optional<QString>> verify_gv_in_loop(UpdateSession& session, const QString& vcp, const QString& baud) {
    // run_step sees only the bool, so the whole pair is captured in result inside the lambda and
    // returned after the step loop has opened and closed the step.
    std::pair<bool, std::optional<QString>> result;
    run_step(session, Step::firmware_version_check, [&] {
        result = step_verify_gv(session, vcp, baud);
        return result.first;
    });
    return result;
}

const QString CLI = QStringLiteral("C:\\Tools\\STM32_Programmer_CLI.exe");
const QString FIRMWARE = QStringLiteral("C:\\Orvi\\firmware\\Norlem_latest.bin");
// The open failure for an absent COM7 that the rows expect, both in screen lines and in file
// lines.
const QString MISSING_PORT = QStringLiteral("could not open port COM7: No such file or directory");

// The four lines step 1 prints first. The rows show them on the screen only; the file lines start
// later.
QStringList step1_header() {
    return {QStringLiteral("CLI:          %1").arg(CLI), QStringLiteral("Firmware:     %1").arg(FIRMWARE),
            QStringLiteral("VCP:          COM7 @ 115200 baud"), QStringLiteral("Min HW ver:   v0.300")};
}

// Keeps only the ERROR lines, so a check can ignore the INFO and WARN lines around them.
QStringList errors_in(const QStringList& file_lines) {
    QStringList errors;
    for (const QString& line : file_lines) {
        if (line.startsWith(QLatin1String("[ERROR]"))) errors << line;
    }
    return errors;
}

}  // namespace

class TestSerialSteps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- step 1 ------------------------------------------------------------------------------------

    void step1_reads_and_judges_the_version_data() {
        QTest::addColumn<BoxBehaviour>("behaviour");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("fw_pre");  // null: none
        QTest::addColumn<QStringList>("screen");  // after the four header lines
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<int>("gv_count");

        // The waits shown come from the pre_gv_attempts {0.0, 0.1, 0.1} set in the test, printed
        // with one decimal.
        const QString attempt1 = QStringLiteral("GV attempt 1/3 (wait 0.0s)...");
        const QString attempt2 = QStringLiteral("GV attempt 2/3 (wait 0.1s)...");
        const QString attempt3 = QStringLiteral("GV attempt 3/3 (wait 0.1s)...");
        const QString no_version =
            QStringLiteral("No GV response after multiple attempts — device may be in DFU or still booting. Continuing.");
        const QString booting = QStringLiteral("Response received but RV not found — may still be booting.");
        // The screen shows the garbage reply as decoded text after "RX: ".
        const QString noise = QStringLiteral("RX: ") + decode_reply(sim::BoxProtocol::garbage());

        // v0.310 ≥ v0.300, so the step passes. The attempt line and the RX line go to the screen
        // only, and the file gets the three verdict lines.
        QTest::newRow("current box")
            << BoxBehaviour::Normal << true << "0.310"
            << QStringList{attempt1, "RX: RV,0.310", "Current firmware: v0.310", "HW_DETECTED: KT-7200 (FW v0.310)",
                           "✔  v0.310 ≥ v0.300 — confirmed KT-7200."}
            << QStringList{"[INFO] step=1 Current firmware: v0.310", "[INFO] step=1 HW_DETECTED: KT-7200 (FW v0.310)",
                           "[INFO] step=1 ✔  v0.310 ≥ v0.300 — confirmed KT-7200."}
            << 1;
        // With answerFromGv set to 2, the first GV gets no answer, so the box receives GV twice.
        QTest::newRow("still booting, answers the second GV")
            << BoxBehaviour::AnswersFromNthGv << true << "0.310"
            << QStringList{attempt1, "No response yet.", attempt2, "RX: RV,0.310", "Current firmware: v0.310",
                           "HW_DETECTED: KT-7200 (FW v0.310)", "✔  v0.310 ≥ v0.300 — confirmed KT-7200."}
            << QStringList{"[INFO] step=1 Current firmware: v0.310", "[INFO] step=1 HW_DETECTED: KT-7200 (FW v0.310)",
                           "[INFO] step=1 ✔  v0.310 ≥ v0.300 — confirmed KT-7200."}
            << 2;
        // v0.250 < v0.300, so step 1 fails with E_HW_LEGACY, yet fw_pre is still set; the file
        // turns the hardware line and both advice lines into ERROR lines.
        QTest::newRow("legacy box")
            << BoxBehaviour::LegacyVersion << false << "0.250"
            << QStringList{attempt1,
                           "RX: RV,0.250",
                           "Current firmware: v0.250",
                           "HW_DETECTED: KT-7100 (legacy, FW v0.250 < v0.300)",
                           "This Orvi box uses the older UART bootloader and cannot be flashed by the current updater.",
                           "Contact Norlem Customer Support — they have a separate procedure for older units."}
            << QStringList{"[INFO] step=1 Current firmware: v0.250",
                           "[ERROR] step=1 reason=E_HW_LEGACY HW_DETECTED: KT-7100 (legacy, FW v0.250 < v0.300)",
                           "[ERROR] step=1 This Orvi box uses the older UART bootloader and cannot be flashed by the "
                           "current updater.",
                           "[ERROR] step=1 Contact Norlem Customer Support — they have a separate procedure for older units."}
            << 1;
        // A reply without RV is read as a box still booting and is retried. After three attempts
        // the step still passes, with no fw_pre and a single WARN line in the file.
        QTest::newRow("garbage three times")
            << BoxBehaviour::Garbage << true << QString()
            << QStringList{attempt1, noise, booting, attempt2, noise, booting, attempt3, noise, booting, no_version}
            << QStringList{"[WARN] step=1 " + no_version} << 3;
        // A silent box takes the same course as garbage, with "No response yet." in place of the
        // RX and booting lines.
        QTest::newRow("silent box")
            << BoxBehaviour::Silent << true << QString()
            << QStringList{attempt1, "No response yet.", attempt2, "No response yet.", attempt3, "No response yet.",
                           no_version}
            << QStringList{"[WARN] step=1 " + no_version} << 3;
    }
    void step1_reads_and_judges_the_version() {
        QFETCH(BoxBehaviour, behaviour);
        QFETCH(bool, ok);
        QFETCH(QString, fw_pre);
        QFETCH(QStringList, screen);
        QFETCH(QStringList, file);
        QFETCH(int, gv_count);

        test::SessionHarness bench(test::TimingPreset::serial_fast);

        bench.begin();
        Timings t = timings();
        // Three attempts with short waits keep the rows fast and fix the "wait 0.0s" and "wait
        // 0.1s" texts.
        t.pre_gv_attempts = {0.0, 0.1, 0.1};
        set_timings(t);
        sim::BoxOptions options;
        options.behaviour = behaviour;
        // Read by the AnswersFromNthGv row, which the box answers from its second GV on.
        options.answerFromGv = 2;
        sim::BoxEmulator& box = bench.world.addBox(options);
        QVERIFY(box.isRunning());

        QCOMPARE(run_step(*bench.session, Step::current_firmware_check,
                [&] { return step_pre_gv_check(*bench.session, CLI, FIRMWARE, QStringLiteral("COM7"), QStringLiteral("115200")); }), ok);

        QCOMPARE(bench.screen_lines(), step1_header() + screen);
        QCOMPARE(bench.file_lines(), file);
        QCOMPARE(bench.session->fw_pre().value_or(QString()), fw_pre);
        // Step indexes start at 0, so "0" is step 1; only the final state differs between passing
        // and failing rows.
        QCOMPARE(bench.view().steps(), (QStringList{"0:active", ok ? "0:done" : "0:error"}));
        QCOMPARE(bench.view().statuses(), QStringList{"Checking current firmware version..."});
        QCOMPARE(box.gvCount(), gv_count);
        // The box received exactly gv_count copies of GV and nothing else, and the next check
        // confirms it never saw DPL.
        QCOMPARE(box.receivedBytes(), GV_CMD.repeated(gv_count));
        QCOMPARE(bench.session->last_error_code().value_or(QString()), ok ? QString() : QStringLiteral("E_HW_LEGACY"));
        QCOMPARE(bench.session->customer_fail_msg().has_value(), !ok);
        QCOMPARE(box.dplCount(), 0);
    }

    // A box already in its bootloader has no COM port: step 1 shrugs, step 2 cannot open the port.
    void box_already_in_bootloader() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        sim::BoxEmulator& box = bench.world.addBox();
        // A box in DFU has no COM port, so both steps meet the missing-port error.
        box.enterDfu();
        QVERIFY(box.waitForMode(BoxMode::Dfu, 10000));

        // Step 1 passes with a WARN that it skipped the check; step 2 fails with E_PORT_OPEN, and
        // fw_pre stays unset.
        QVERIFY(run_step(*bench.session, Step::current_firmware_check,
                [&] { return step_pre_gv_check(*bench.session, CLI, FIRMWARE, QStringLiteral("COM7"), QStringLiteral("115200")); }));
        QVERIFY(!run_step(*bench.session, Step::enter_dfu_mode,
                [&] { return step_enter_dpl(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200")); }));

        QCOMPARE(bench.file_lines(),
                 (QStringList{"[WARN] step=1 GV check skipped: " + MISSING_PORT,
                              "[ERROR] step=2 reason=E_PORT_OPEN Cannot open COM7: " + MISSING_PORT}));
        QCOMPARE(bench.view().steps(), (QStringList{"0:active", "0:done", "1:active", "1:error"}));
        QCOMPARE(bench.session->fw_pre(), std::nullopt);
        QCOMPARE(bench.session->last_error_code(), std::optional<QString>(reason::E_PORT_OPEN));
    }

    // ---- step 2 ------------------------------------------------------------------------------------

    void step2_sends_dpl_and_reads_the_reply_data() {
        // Each row sets when the box leaves USB after DPL, the port state line expected, the
        // screen lines of the reply and the file line that closes the step.
        QTest::addColumn<BoxBehaviour>("behaviour");
        QTest::addColumn<int>("detach_ms");
        QTest::addColumn<QString>("vcp_state");  // empty: not checked (the box may already be gone)
        QTest::addColumn<QStringList>("reply");   // screen lines after the port state
        QTest::addColumn<QString>("verdict");     // the file line that closes the step

        // The raw hex is "OK DPL On\r\n".
        const QStringList ack{"RX raw: 4f 4b 20 44 50 4c 20 4f 6e 0d 0a", "RX text: OK DPL On"};
        const QString acknowledged = QStringLiteral("[INFO] step=2 ✔  DPL acknowledged.");
        const QString silent = QStringLiteral("[WARN] step=2 No DPL response — device may have rebooted immediately.");
        const QString closed = QStringLiteral("<port closed>");

        // At 1500 ms the box is still present after the read; at 250 ms it leaves during the read,
        // and "<port closed>" stands for the screen note whose text in parentheses varies.
        QTest::newRow("acknowledged") << BoxBehaviour::Normal << 1500 << "present" << ack << acknowledged;
        QTest::newRow("no acknowledgement") << BoxBehaviour::DplWithoutAck << 1500 << "present" << QStringList{}
                                            << silent;
        QTest::newRow("acknowledged, box leaves mid-read")
            << BoxBehaviour::Normal << 250 << "present" << (QStringList{closed} + ack) << acknowledged;
        QTest::newRow("no acknowledgement, box leaves mid-read")
            << BoxBehaviour::DplWithoutAck << 250 << "present" << QStringList{closed} << silent;
        // The box leaves at once, so the port state is not checked.
        QTest::newRow("box leaves at once") << BoxBehaviour::DetachBeforeAck << 0 << "" << QStringList{closed} << silent;
    }
    void step2_sends_dpl_and_reads_the_reply() {
        QFETCH(BoxBehaviour, behaviour);
        QFETCH(int, detach_ms);
        QFETCH(QString, vcp_state);
        QFETCH(QStringList, reply);
        QFETCH(QString, verdict);

        test::SessionHarness bench(test::TimingPreset::serial_fast);

        bench.begin();
        sim::BoxOptions options;
        options.behaviour = behaviour;
        options.detachDelayMs = detach_ms;
        sim::BoxEmulator& box = bench.world.addBox(options);
        QVERIFY(box.isRunning());

        QVERIFY(run_step(*bench.session, Step::enter_dfu_mode,
                [&] { return step_enter_dpl(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200")); }));

        QStringList screen = bench.screen_lines();
        QCOMPARE(screen.mid(0, 2), (QStringList{"TX: DPL", "  ser.write returned 4/4 bytes"}));
        QVERIFY2(screen.value(2).startsWith(QLatin1String("  VCP COM7 after DPL: ")), qPrintable(screen.value(2)));
        if (!vcp_state.isEmpty()) QCOMPARE(screen.value(2), "  VCP COM7 after DPL: " + vcp_state);
        // A port that fails after DPL is the box leaving for its bootloader: a screen-only note, no error.
        QStringList rest = screen.mid(3);
        // The note's middle text varies, so after its fixed ending is checked it is swapped for
        // the placeholder used in the rows.
        if (!rest.isEmpty() && rest.first().startsWith(QLatin1String("  Port closed after DPL ("))) {
            QVERIFY2(rest.first().endsWith(QStringLiteral(") — the box has left USB.")), qPrintable(rest.first()));
            rest.first() = QStringLiteral("<port closed>");
        }
        // The screen ends with the verdict without its file prefix: adding 7, the length of
        // "step=2 ", to the index of "step=2 " cuts "[INFO] step=2 ✔  DPL acknowledged." down to
        // "✔  DPL acknowledged.".
        QCOMPARE(rest, reply + QStringList{verdict.mid(verdict.indexOf(QLatin1String("step=2 ")) + 7)});
        QCOMPARE(bench.file_lines(), (QStringList{"[INFO] step=2 TX: DPL", verdict}));
        QCOMPARE(bench.view().steps(), (QStringList{"1:active", "1:done"}));
        QCOMPARE(bench.view().statuses(), QStringList{"Switching device into update mode..."});
        // No row sets an error code: a box leaving after DPL is not a failure.
        QCOMPARE(bench.session->last_error_code(), std::nullopt);
        QCOMPARE(box.receivedBytes(), DPL_CMD);
        // In the rows that detach early the box must also reach DFU.
        if (detach_ms < 1000) QVERIFY(box.waitForMode(BoxMode::Dfu, 10000));
    }

    // The command never left the PC, so nothing changed on the box: the session must stop here.
    void step2_port_failing_before_dpl_is_sent_ends_the_step() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        Timings t = timings();
        // The box is unplugged while the step waits before sending.
        t.dpl_settle = 1.0;  // the box is unplugged while the step waits before sending
        set_timings(t);
        sim::BoxEmulator& box = bench.world.addBox();
        const QString port = box.portPath();
        QVERIFY(!port.isEmpty());

        bool ok = true;
        auto worker = test::start_thread(
            [&] { ok = run_step(*bench.session, Step::enter_dfu_mode,
                    [&] { return step_enter_dpl(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200")); }); });
        // The unplug waits until the step has the port open, so it falls within the settle wait
        // before DPL is written.
        QTRY_COMPARE_WITH_TIMEOUT(test::open_descriptors(port), 2, 30000);  // the step holds the port open
        box.unplug();
        QVERIFY(worker->wait(10000));

        QVERIFY(!ok);
        const QStringList errors = errors_in(bench.file_lines());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QLatin1String("[ERROR] step=2 reason=E_PORT_OPEN Cannot send DPL to COM7: ")),
                 qPrintable(errors.first()));
        QCOMPARE(bench.view().steps(), (QStringList{"1:active", "1:error"}));
        // DPL never reached the box.
        QCOMPARE(box.dplCount(), 0);
        QCOMPARE(test::open_descriptors(port), 0);  // closed on the failure path too
    }

    // ---- step 7 ------------------------------------------------------------------------------------

    void step7_port_appears_on_third_open_attempt() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        Timings t = timings();
        // Five open attempts. The test plugs the box back after two failures, so the third open
        // succeeds.
        t.port_open_attempts = {0.0, 0.05, 0.5, 0.5, 0.5};
        set_timings(t);
        sim::BoxEmulator& box = bench.world.addBox();
        box.unplug();
        QVERIFY(box.waitForMode(BoxMode::Gone, 10000));

        const QString failed =
            QStringLiteral("Open COM7 attempt failed (driver may still be attaching): ") + MISSING_PORT;
        std::pair<bool, std::optional<QString>> result;
        auto worker = test::start_thread(
            [&] { result = verify_gv_in_loop(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200")); });
        // Polls the screen until two failed opens are shown before plugging in, so the box returns
        // between the second and third attempts.
        QTRY_COMPARE_WITH_TIMEOUT(bench.screen_lines().count(failed), 2, 30000);
        box.plug();
        QVERIFY(worker->wait(10000));

        QCOMPARE(result.first, true);
        QCOMPARE(result.second, std::optional<QString>(QStringLiteral("0.310")));
        // The failed opens and the RX lines appear on the screen only; the file gets just the TX
        // line and the verdict.
        QCOMPARE(bench.screen_lines(),
                 (QStringList{failed, failed, "GV attempt 1/5 (wait 0.1s)...", "TX: GV",
                              "RX raw hex: 52 56 2c 30 2e 33 31 30 0d 0a", "RX text: RV,0.310",
                              "✔  Firmware version: v0.310"}));
        QCOMPARE(bench.file_lines(), (QStringList{"[INFO] step=7 TX: GV", "[INFO] step=7 ✔  Firmware version: v0.310"}));
        QCOMPARE(bench.session->fw_post(), std::optional<QString>(QStringLiteral("0.310")));
        QCOMPARE(bench.view().steps(), (QStringList{"6:active", "6:done"}));
        QCOMPARE(bench.view().statuses(), QStringList{"Verifying firmware version..."});
    }

    void step7_logs_a_split_reply_line_by_line() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        sim::BoxOptions options;
        options.behaviour = BoxBehaviour::SplitReply;
        bench.world.addBox(options);

        // A reply split over several lines is logged as one raw hex line followed by one text line
        // per reply line.
        const auto [ok, version] = verify_gv_in_loop(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200"));

        QVERIFY(ok);
        QCOMPARE(version, std::optional<QString>(QStringLiteral("0.310")));
        const QStringList screen = bench.screen_lines();
        const qsizetype at = screen.indexOf(QStringLiteral("RX text: Orvi KT-7200"));
        QVERIFY(at > 0);
        // "4f 72 76 69" are the bytes of "Orvi", so the hex line just before belongs to this
        // reply.
        QVERIFY(screen.at(at - 1).startsWith(QLatin1String("RX raw hex: 4f 72 76 69 ")));
        QCOMPARE(screen.mid(at),
                 (QStringList{"RX text: Orvi KT-7200", "RX text: RV,0.310", "RX text: READY", "✔  Firmware version: v0.310"}));
    }

    // A silent box gets five GV attempts, yet step 7 still ends done, with no version and a
    // closing WARN.
    void step7_silent_box_passes_unconfirmed() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        sim::BoxOptions options;
        options.behaviour = BoxBehaviour::Silent;
        sim::BoxEmulator& box = bench.world.addBox(options);

        const auto [ok, version] = verify_gv_in_loop(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200"));

        QVERIFY(ok);
        QCOMPARE(version, std::nullopt);
        QCOMPARE(bench.screen_lines().count(QStringLiteral("No response yet.")), 5);
        QCOMPARE(bench.file_lines().last(), QStringLiteral("[WARN] step=7 GV did not return a version."));
        QCOMPARE(box.gvCount(), 5);
        QCOMPARE(bench.view().steps(), (QStringList{"6:active", "6:done"}));
    }

    // No box is added, so all five opens fail; the step ends with a single E_PORT_OPEN line that
    // counts the attempts.
    void step7_port_never_opens() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();

        const auto [ok, version] = verify_gv_in_loop(*bench.session, QStringLiteral("COM7"), QStringLiteral("115200"));

        QVERIFY(!ok);
        QCOMPARE(version, std::nullopt);
        QCOMPARE(bench.screen_lines().count(
                     QStringLiteral("Open COM7 attempt failed (driver may still be attaching): ") + MISSING_PORT),
                 5);
        QCOMPARE(bench.file_lines(),
                 QStringList{"[ERROR] step=7 reason=E_PORT_OPEN Cannot open COM7 for GV after 5 attempts: " + MISSING_PORT});
        QCOMPARE(bench.view().steps(), (QStringList{"6:active", "6:error"}));
    }
};

QTEST_GUILESS_MAIN(TestSerialSteps)
#include "test_serial_steps.moc"
