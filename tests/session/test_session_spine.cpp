// The session spine: validation, the session start / result / end lines, abortable sleeps and the
// exactly-once closing of a session when the window is closed while the worker finishes.
#include "host/platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "support/log_reading.h"
#include "support/test_platform.h"
#include "support/recording_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace orvi;
using namespace std::chrono_literals;

// Each test function gets a fresh session whose log goes to a logs folder inside one temporary
// directory.
class TestSessionSpine : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Recreated in init for every test function and released in cleanup.
    std::shared_ptr<UpdateSession> session_;
    // Attached to the session in init and detached in cleanup before the session is released; it
    // records steps, outcomes and screen text.
    std::unique_ptr<test::RecordingView> view_holder_;

private Q_SLOTS:
    void init() {
        set_platform(test::TestPlatform::with_test_environment(tmp_.filePath("sim")));
        set_timings(Timings{});
        // Removing the logs folder means test::log_text sees only the current test's session.
        QDir(tmp_.filePath("logs")).removeRecursively();
        set_log_dir(tmp_.filePath("logs"));
        // The mode given here appears in the SESSION START line, as the result test checks.
        session_ = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        view_holder_ = std::make_unique<test::RecordingView>();
        session_->attach_view(view_holder_.get());
    }
    void cleanup() {
        // The view is detached only after any launched worker has ended; if the worker is still
        // running after 10 s, the test fails.
        QVERIFY(session_->wait_for_worker(10000));
        session_->detach_view();
        session_.reset();
    }

    // Each row says which of CLI and firmware exist and which port text is given, with the errors
    // expected in the order CLI, firmware, port.
    void validation_messages_in_order_data() {
        QTest::addColumn<bool>("cli");
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("errors");
        const QString cli_missing =
            QStringLiteral("STM32CubeProgrammer CLI not found.\nPlease install STM32CubeProgrammer from ST's website.");
        QTest::newRow("all present") << true << true << "COM7" << QStringList();
        QTest::newRow("no programmer") << false << true << "COM7" << QStringList{cli_missing};
        QTest::newRow("no port, no firmware")
            << true << false << "" << QStringList{QStringLiteral("Firmware file not found."), QStringLiteral("No device port selected.")};
        // The empty port list's placeholder counts as no port; the next row shows surrounding
        // spaces do not change that.
        QTest::newRow("the empty port list's placeholder")
            << true << true << "(no ports found)" << QStringList{QStringLiteral("No device port selected.")};
        QTest::newRow("the placeholder with spaces, no firmware")
            << true << false << " (no ports found) "
            << QStringList{QStringLiteral("Firmware file not found."), QStringLiteral("No device port selected.")};
        // A display text that begins with a port name is accepted as a port.
        QTest::newRow("a display text")
            << true << true << "COM7  —  STMicroelectronics Virtual COM Port (COM7)" << QStringList();
        // With all three missing, the messages still come in the order CLI, firmware, port.
        QTest::newRow("nothing")
            << false << false << ""
            << QStringList{cli_missing, QStringLiteral("Firmware file not found."), QStringLiteral("No device port selected.")};
    }
    void validation_messages_in_order() {
        QFETCH(bool, cli);
        QFETCH(bool, firmware);
        QFETCH(QString, port);
        QFETCH(QStringList, errors);
        // An empty file stands for both an existing CLI and an existing firmware; a missing CLI
        // points at missing.exe, and a missing firmware is an empty path.
        QFile existing(tmp_.filePath("exists.bin"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        const QString missing = tmp_.filePath("missing.exe");
        const SessionSettings settings{cli ? existing.fileName() : missing, firmware ? existing.fileName() : QString(),
                                       QStringLiteral("0x08000000"), QStringLiteral("115200"), port};
        QCOMPARE(UpdateSession::validate(settings), errors);
    }

    // Each row gives the outcome, the active step, the abort kind and the last error code, with
    // the one result line expected; 59s comes from the start time set in the test.
    void result_line_per_outcome_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("abort");  // "", "graceful", "immediate"
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pass") << true << 7 << "" << ""
                              << "RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319  duration=59s";
        QTest::newRow("fail with code") << false << 4 << "" << "E_PROG_FAILED"
                                        << "RESULT: FAIL  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-  duration=59s";
        // A graceful abort with no error code is reported as user_abort; the next row shows that
        // an earlier error code is reported instead.
        QTest::newRow("graceful abort") << false << 2 << "graceful" << ""
                                        << "RESULT: ABORTED  step=2  reason=user_abort  fw_pre=0.310  fw_post=-  duration=59s";
        QTest::newRow("graceful abort keeps the last code")
            << false << 4 << "graceful" << "E_PROG_FAILED"
            << "RESULT: ABORTED  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-  duration=59s";
        // An immediate abort is reported as FAIL with reason -, not as ABORTED.
        QTest::newRow("immediate abort") << false << 6 << "immediate" << ""
                                         << "RESULT: FAIL  step=6  reason=-  fw_pre=0.310  fw_post=-  duration=59s";
        // Step number 0, the pre-flight check, is printed as step=-.
        QTest::newRow("pre-flight failure") << false << 0 << "" << "E_INTEGRITY_BAD"
                                            << "RESULT: FAIL  step=-  reason=E_INTEGRITY_BAD  fw_pre=0.310  fw_post=-  duration=59s";
    }
    void result_line_per_outcome() {
        QFETCH(bool, ok);
        QFETCH(int, step);
        QFETCH(QString, abort);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        session_->begin_session();
        // 59.9 seconds is reported as 59: durations are truncated.
        session_->set_sequence_start_for_testing(std::chrono::steady_clock::now() - 59900ms);
        // Shows up as fw_pre=0.310 on every expected line.
        session_->set_fw_pre(QStringLiteral("0.310"));
        // The step is made active with no abort set first, so the error code below is logged
        // before the abort flags of the row are applied.
        session_->set_abort_state_for_testing(step_with_number(step), false, false);
        if (!code.isEmpty()) session_->log(QStringLiteral("it failed"), LogTag::error, code);
        session_->set_abort_state_for_testing(step_with_number(step), abort == QLatin1String("graceful"),
                                              abort == QLatin1String("immediate"));
        // fw_post is given only on success; nullopt prints as fw_post=-.
        session_->finish(ok, ok ? std::optional<QString>(QStringLiteral("0.319")) : std::nullopt);

        const QString log = test::log_text();
        QCOMPARE(test::result_lines_with_duration(log), QStringList{expected});
        // Takes the second space-separated word; for "RESULT: PASS  step=7 ..." that is PASS, used
        // to match the SESSION END line.
        const QString result = expected.section(QLatin1Char(' '), 1, 1);
        QVERIFY(log.contains(QStringLiteral("\r\n========== SESSION END  result=%1 ==========\r\n").arg(result)));
        // The file opens with a blank CRLF line before the start banner.
        QVERIFY(log.startsWith(QStringLiteral("\r\n========== SESSION START  ")));
        // The banner carries the constructor's mode, the expected firmware and this process's id.
        QVERIFY(log.contains(QStringLiteral("  mode=developer  expected_fw=v0.319  pid=%1 ==========\r\n")
                                 .arg(QCoreApplication::applicationPid())));
        // After finish, the active step is back to number 0 and the session no longer runs.
        QCOMPARE(step_number(session_->active_step()), 0);
        QVERIFY(!session_->running());
        // One outcome per session; only a graceful abort marks it aborted, since an immediate one
        // ends as FAIL.
        QCOMPARE(view_holder_->outcomes().size(), 1);
        QCOMPARE(view_holder_->outcomes().first().aborted, abort == QLatin1String("graceful"));
    }

    void reason_codes_are_kept_only_from_error_lines() {
        session_->begin_session();
        // Warning and info lines carry codes but leave last_error_code unset.
        session_->log(QStringLiteral("a warning"), LogTag::warn, reason::E_PORT_OPEN);
        session_->log(QStringLiteral("info"), LogTag::info, reason::E_HW_LEGACY);
        QCOMPARE(session_->last_error_code(), std::nullopt);
        session_->log(QStringLiteral("an error"), LogTag::error, reason::E_DFU_NOT_FOUND);
        QCOMPARE(session_->last_error_code(), std::optional<QString>(reason::E_DFU_NOT_FOUND));
        // A buffered error entry ends with the tag, the reason and then the message.
        QVERIFY(session_->buffered_entries().last().endsWith(QStringLiteral("[ERROR] reason=E_DFU_NOT_FOUND an error")));
    }

    void dim_lines_reach_the_screen_but_never_the_file() {
        session_->begin_session();
        session_->log(QStringLiteral("screen only"), LogTag::dim);
        // A block is written as given, between CRLF line ends.
        session_->log_block(QStringLiteral("  a block"));
        // Buffered lines are flushed so the file can be read back.
        session_->flush_log();
        const QString log = test::log_text();
        QVERIFY(!log.contains(QStringLiteral("screen only")));
        QVERIFY(log.contains(QStringLiteral("\r\n  a block\r\n")));
        // The screen receives the dim line with a plain LF line end.
        QVERIFY(view_holder_->screen().contains(QStringLiteral("screen only\n")));
    }

    void immediate_abort_ends_an_abortable_sleep_promptly() {
        QElapsedTimer clock;
        bool aborted = false;
        // The 30 s sleep runs on its own thread; catching Abort is how the test learns that the
        // sleep was cut short.
        QThread* sleeper = QThread::create([&] {
            try {
                session_->sleep(30.0);
            } catch (const UpdateSession::Abort&) {
                aborted = true;
            }
        });
        sleeper->start();
        // Gives the sleep time to start before the abort; the clock measures only from the abort
        // on.
        QTest::qWait(50);
        clock.start();
        session_->abort_immediately();
        QVERIFY(sleeper->wait(5000));
        QVERIFY(aborted);
        // Within a few slices, far from the 30 s asked for; the bound leaves room for a loaded machine.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // The thread from QThread::create has finished and is deleted here.
        delete sleeper;
    }

    void zero_sleep_returns_without_checking() {
        // The abort is pending before either sleep starts.
        session_->abort_immediately();
        session_->sleep(0.0);  // must not throw
        // Even a 0.05 s sleep checks the abort and throws.
        QVERIFY_THROWS_EXCEPTION(UpdateSession::Abort, session_->sleep(0.05));
    }

    // Both orders of closing the window and the worker's finish.
    void closing_during_a_session_writes_aborted_once_data() {
        QTest::addColumn<bool>("close_first");
        QTest::newRow("window closed before the worker finishes") << true;
        QTest::newRow("worker finishes before the window closes") << false;
    }
    void closing_during_a_session_writes_aborted_once() {
        QFETCH(bool, close_first);
        session_->begin_session();
        // Shown as step=3 in the result line.
        session_->set_abort_state_for_testing(Step::wait_for_dfu_device, false, false);
        if (close_first) {
            session_->on_close();
            session_->finish(false);
        } else {
            session_->finish(false);
            session_->on_close();
        }
        const QString log = test::log_text();
        // Whichever order, there is one result line, one SESSION END and one close message.
        QCOMPARE(test::result_lines_with_duration(log).size(), 1);
        QCOMPARE(log.count(QStringLiteral("SESSION END")), 1);
        QCOMPARE(log.count(QStringLiteral("Window closed by user.")), 1);
        if (close_first) {
            // A close that comes first turns the result into ABORTED with reason window_closed.
            QVERIFY(test::result_lines_with_duration(log).first().startsWith(QStringLiteral("RESULT: ABORTED  step=3  reason=window_closed")));
        } else {
            // When the worker finishes first, its FAIL stands and the later close adds only its
            // message.
            QVERIFY(test::result_lines_with_duration(log).first().startsWith(QStringLiteral("RESULT: FAIL  step=3")));
        }
    }

    // Twenty rounds of finish on a worker thread racing on_close on the test thread.
    void closing_racing_the_worker_never_writes_two_results() {
        for (int round = 0; round < 20; ++round) {
            // Each round starts from an empty log, so the count covers that round alone.
            QFile::remove(log_file());
            session_->begin_session();
            QThread* worker = QThread::create([this] { session_->finish(false); });
            worker->start();
            session_->on_close();
            QVERIFY(worker->wait(10000));
            delete worker;
            // Exactly one result line per round, whichever call wins.
            QCOMPARE(test::result_lines_with_duration(test::log_text()).size(), 1);
        }
    }

    void a_session_on_its_worker_leaves_start_result_and_end_lines() {
        // The chain on a real worker thread; the image does not match its manifest, so the pre-flight
        // check refuses it and the box is never touched.
        QFile image(tmp_.filePath("wrong.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("not the image the manifest describes");
        image.close();
        QFile manifest(tmp_.filePath("wrong.bin.sha256"));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        // A 64-character digest line in the sha256sum form, naming wrong.bin.
        manifest.write(QByteArray(64, 'a') + "  wrong.bin\r\n");
        manifest.close();
        session_->begin_session();
        // The settings are given positionally: CLI, image, address, baud rate, port.
        session_->launch_worker({tmp_.filePath("cli.exe"), image.fileName(), QStringLiteral("0x08000000"),
                                 QStringLiteral("115200"), QStringLiteral("COM7")});
        QVERIFY(session_->wait_for_worker(30000));
        const QString log = test::log_text();
        QVERIFY(log.contains(QStringLiteral("========== SESSION START  ")));
        QCOMPARE(test::result_lines_with_duration(log).size(), 1);
        // The pre-flight refusal is reported without a step number, as in the result test's
        // pre-flight row.
        QVERIFY2(test::result_lines_with_duration(log).first().startsWith(QStringLiteral("RESULT: FAIL  step=-")), qPrintable(test::result_lines_with_duration(log).first()));
        QVERIFY(log.contains(QStringLiteral("========== SESSION END  result=FAIL ==========")));
        // The start banner is written before the result line.
        QVERIFY(log.indexOf(QStringLiteral("SESSION START")) < log.indexOf(QStringLiteral("RESULT:")));
    }
};

// Runs with a core application only, without widgets.
QTEST_GUILESS_MAIN(TestSessionSpine)
#include "test_session_spine.moc"
