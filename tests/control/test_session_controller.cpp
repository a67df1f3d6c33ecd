// The session controller with no window at all: it runs real sessions against the box emulator and the
// programmer and Windows tool stand-ins, and a test reads what it reports to the faces.
#include "support/session_harness.h"
#include "support/sim_host.h"

#include "control/repair_look.h"
#include "control/session_controller.h"
#include "host/config.h"
#include "session/dfu_record.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

// These types travel as signal arguments and data columns. QSignalSpy needs the qRegisterMetaType
// calls made in initTestCase, and QFETCH needs these declarations.
Q_DECLARE_METATYPE(orvi::UpdateSession::AbortKind)
Q_DECLARE_METATYPE(std::optional<orvi::Step>)
Q_DECLARE_METATYPE(orvi::StepState)
Q_DECLARE_METATYPE(orvi::SessionOutcome)
Q_DECLARE_METATYPE(orvi::RepairFinding)
Q_DECLARE_METATYPE(orvi::RepairCheck)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Records the block reason as Windows would show it.
class RecordedBlock final : public ShutdownBlock {
public:
    // Stores the held state in a bool owned by the caller. The reason text itself is dropped,
    // since only whether it is held is checked.
    explicit RecordedBlock(bool* held) : held_(held) {}
    void set_reason(const QString&) override { *held_ = true; }
    void clear_reason() override { *held_ = false; }

private:
    bool* held_;
};

// Written an hour ago, so it is inside the one-day window. The "record older than a day" row ages
// it to 25 hours instead.
DfuRecord fresh_record() {
    return {QDateTime::currentDateTimeUtc().addSecs(-3600), QStringLiteral("COM7"), QStringLiteral("0.310"),
            QStringLiteral("E_PROG_FAILED"), {}};
}

}  // namespace

class TestSessionController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qRegisterMetaType<UpdateSession::AbortKind>();
        qRegisterMetaType<std::optional<Step>>();
        qRegisterMetaType<StepState>();
        qRegisterMetaType<SessionOutcome>();
        qRegisterMetaType<RepairFinding>();
        qRegisterMetaType<RepairCheck>();
    }

    void abort_decides_counts_down_and_stops_at_the_session_end_data() {
        QTest::addColumn<int>("press_at");  // the step running when the abort is asked for
        QTest::addColumn<QString>("programmer_mode");
        QTest::addColumn<bool>("graceful");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("log_says");  // empty: nothing particular
        QTest::newRow("step 1: immediate") << 1 << QString() << false << QStringLiteral("FAIL") << QString();
        QTest::newRow("step 3: graceful, the step finishes")
            << 3 << QString() << true << QStringLiteral("ABORTED") << QStringLiteral("✔  DFU device detected.");
        QTest::newRow("step 4: graceful, a hung programmer is killed after the grace window")
            << 4 << QStringLiteral("stall") << true << QStringLiteral("ABORTED")
            << QStringLiteral("Graceful-abort grace window elapsed; killed STM32_Programmer_CLI");
    }
    void abort_decides_counts_down_and_stops_at_the_session_end() {
        QFETCH(int, press_at);
        QFETCH(QString, programmer_mode);
        QFETCH(bool, graceful);
        QFETCH(QString, result);
        QFETCH(QString, log_says);
        // A 1 s grace buffer and a 20 s DFU wait keep the graceful rows short. The countdown
        // values are still taken from the step itself.
        Timings t = preset_timings(TimingPreset::session);
        t.graceful_abort_buffer_s = 1.0;
        t.dfu_wait_timeout = 20.0;
        t.abort_tick_ms = 200;  // the countdowns (21 s, 31 s) outlast their sessions
        SimHost host(t);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        sim::BoxOptions box;
        // Silent for the step 1 row, and a 1500 ms delay before the DFU device appears for the
        // step 3 row, which gives that step time to run when the abort is pressed.
        if (press_at == 1) box.behaviour = sim::BoxBehaviour::Silent;
        if (press_at == 3) box.dfuAppearDelayMs = 1500;
        host.world->setToolMode(QStringLiteral("programmer"), programmer_mode);
        host.add_box(box);

        SessionController controller(QStringLiteral("customer"), [] {});
        bool block_held = false;
        controller.windows_session_end().set_block(std::make_unique<RecordedBlock>(&block_held));
        // The block follows the step before a face sees it.
        QList<bool> held_when_shown;
        // Each time a step turns active, this records whether the shutdown block already matched
        // the rule at that moment: held exactly for rows 1 to 4.
        connect(&controller, &SessionController::step_changed, this, [&](int row, StepState state) {
            if (state == StepState::active) held_when_shown.append(block_held == (row >= 1 && row <= 4));
        });
        QSignalSpy started(&controller, &SessionController::abort_started);
        QSignalSpy pending(&controller, &SessionController::abort_pending);
        QSignalSpy ticks(&controller, &SessionController::countdown_ticked);
        QSignalSpy ended(&controller, &SessionController::session_ended);

        SessionSettings settings;
        settings.vcp = host.box().device();
        // start returns the list of problems, so an empty list means the session started.
        QCOMPARE(controller.start(SessionController::with_defaults(settings)), QStringList());
        const auto session = controller.session();
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == press_at, 20000);
        // For step 4 the test also waits for the programmer process to run, so the abort meets a
        // live, stalled tool.
        if (press_at == 4) QTRY_VERIFY_WITH_TIMEOUT(programmer_running(*session), 20000);

        controller.request_abort();
        QCOMPARE(started.size(), 1);
        const auto kind = started[0][0].value<UpdateSession::AbortKind>();
        QCOMPARE(kind, graceful ? UpdateSession::AbortKind::graceful : UpdateSession::AbortKind::immediate);
        QCOMPARE(started[0][1].value<std::optional<Step>>(), step_with_number(press_at));
        if (graceful) {
            // The countdown comes from the step itself. The first tick is sent at once with that
            // value, and the next, one lower, follows within about abort_tick_ms.
            const int countdown = graceful_abort_countdown_s(*step_with_number(press_at));
            QCOMPARE(started[0][2].toInt(), countdown);
            QCOMPARE(ticks.size(), 1);  // the first value at once
            QCOMPARE(ticks[0][0].toInt(), countdown);
            QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 2000);
            QCOMPARE(ticks[1][0].toInt(), countdown - 1);
        } else {
            QCOMPARE(ticks.size(), 0);
        }
        // Asked again: the first abort is still being carried out.
        controller.request_abort();
        QCOMPARE(started.size(), 1);
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0][0].toBool(), graceful);

        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 40000);
        QCOMPARE(ended[0][0].value<SessionOutcome>().result, result);
        // -1 means no countdown is running after the end.
        QCOMPARE(controller.countdown_remaining(), -1);
        QVERIFY(!block_held);
        // No tick after the session's end.
        const qsizetype ticks_at_end = ticks.size();
        // 3 ticks of 200 ms plus 50 ms, that is 650 ms, with no new tick allowed.
        QTest::qWait(3 * t.abort_tick_ms + 50);
        QCOMPARE(ticks.size(), ticks_at_end);
        // The session ended before the countdown reached zero.
        if (graceful) QVERIFY(ticks_at_end < graceful_abort_countdown_s(*step_with_number(press_at)));
        QVERIFY(!held_when_shown.isEmpty());
        QVERIFY(!held_when_shown.contains(false));
        // The worker is waited for before the log is read, so its last lines are in it.
        QVERIFY(session->wait_for_worker(30000));
        if (!log_says.isEmpty()) QVERIFY2(host.log_text().contains(log_says), qPrintable(host.log_text().right(3000)));
    }

    void start_new_forgets_the_abort_of_the_session_before() {
        SimHost host(TimingPreset::session);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        SessionController controller(QStringLiteral("customer"), [] {});
        // start_new then gives a fresh session whose abort flags are both clear.
        controller.request_abort();  // no session: an immediate abort, as the engine decides
        QVERIFY(controller.session()->abort_requested());
        controller.start_new();
        QVERIFY(!controller.session()->abort_requested());
        QVERIFY(!controller.session()->graceful_abort_requested());
    }

    void settings_take_defaults_trim_and_a_repair_takes_its_records_port() {
        SimHost host(TimingPreset::session);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        const SessionSettings defaults = SessionController::with_defaults({});
        QVERIFY(!defaults.cli.isEmpty());
        QVERIFY(!defaults.bin_file.isEmpty());
        QCOMPARE(defaults.addr, QString(FLASH_ADDR));
        QCOMPARE(defaults.baud, QString(BAUD));
        SessionSettings given = defaults;
        given.addr = QStringLiteral(" 0x08004000 ");
        given.vcp = QStringLiteral("  COM9 ");
        QCOMPARE(SessionController::with_defaults(given).addr, given.addr);  // only empty ones are filled
        // prepared trims the addr and vcp fields but leaves with_defaults untouched.
        const SessionSettings trimmed = SessionController::prepared(given);
        QCOMPARE(trimmed.addr, QStringLiteral("0x08004000"));
        QCOMPARE(trimmed.vcp, QStringLiteral("COM9"));
        QCOMPARE(SessionController::problems(given), QStringList());

        // A repair with a record takes the record's port, COM7, over the given " COM9 ". Without a
        // record the port comes back empty.
        given.repair = SessionSettings::Repair{fresh_record()};
        QCOMPARE(SessionController::prepared(given).vcp, QStringLiteral("COM7"));
        given.repair = SessionSettings::Repair{std::nullopt};
        QCOMPARE(SessionController::prepared(given).vcp, QString());
        QCOMPARE(SessionController::problems(given), QStringList());  // a repair may run without a port
        given.repair.reset();
        given.vcp.clear();
        given.bin_file = QStringLiteral("/nowhere/firmware.bin");
        // Both problems are listed, the firmware first, then the port.
        QCOMPARE(SessionController::problems(given),
                 (QStringList{QStringLiteral("Firmware file not found."), QStringLiteral("No device port selected.")}));
    }

    void a_look_finds_what_the_faces_tell_apart_data() {
        QTest::addColumn<std::optional<int>>("devices");
        QTest::addColumn<int>("record_age_h");  // -1: none
        QTest::addColumn<RepairFinding>("finding");
        QTest::newRow("count unknown") << std::optional<int>() << 1 << RepairFinding::count_unknown;
        QTest::newRow("none") << std::optional<int>(0) << 1 << RepairFinding::no_device;
        QTest::newRow("one, fresh record") << std::optional<int>(1) << 1 << RepairFinding::recorded_device;
        QTest::newRow("one, no record") << std::optional<int>(1) << -1 << RepairFinding::unrecorded_device;
        QTest::newRow("one, record older than a day") << std::optional<int>(1) << 25 << RepairFinding::unrecorded_device;
        QTest::newRow("two, fresh record") << std::optional<int>(2) << 1 << RepairFinding::several_devices;
    }
    // The record's time is set back record_age_h hours from the same now passed to judge_repair.
    // For example, 25 hours is 90000 s, which falls outside the day.
    void a_look_finds_what_the_faces_tell_apart() {
        QFETCH(std::optional<int>, devices);
        QFETCH(int, record_age_h);
        QFETCH(RepairFinding, finding);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        DfuRecordRead read;
        if (record_age_h >= 0) {
            read.record = fresh_record();
            read.record->written = now.addSecs(-3600 * record_age_h);
        }
        QCOMPARE(repair_finding(judge_repair(devices, read, now)), finding);
    }

    void a_look_runs_off_the_ui_thread_and_logs_an_ignored_record_data() {
        QTest::addColumn<bool>("once");
        QTest::newRow("every time") << false;
        QTest::newRow("once while it stays the same") << true;
    }
    void a_look_runs_off_the_ui_thread_and_logs_an_ignored_record() {
        QFETCH(bool, once);
        SimHost host(TimingPreset::session);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        sim::BoxOptions box;
        // The box starts in DFU mode, so the look finds one device.
        box.startInDfu = true;
        host.add_box(box);
        {
            // A record file whose content the look refuses. The test expects the "ignored" line
            // and the unrecorded_device finding.
            QVERIFY(QDir().mkpath(QFileInfo(dfu_record_path()).absolutePath()));
            QFile file(dfu_record_path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("written=2026-12-15 09:00\r\nport=COM7\r\n");
        }
        SessionController controller(QStringLiteral("customer"), [] {});
        RepairLook& look = controller.repair_look();
        look.report_record_problem_once(once);
        QSignalSpy looked(&look, &RepairLook::looked);
        // Counts the session's buffered lines that report the ignored record.
        const auto ignored_lines = [&] {
            return controller.session()->buffered_entries().filter(QStringLiteral("Record of a box left in DFU mode ignored")).size();
        };
        // Two rounds. With once set the count stays 1; without it the count goes 1 and then 2.
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(look.start());
            // While one look runs, a second start is refused.
            QVERIFY(!look.start());  // one look at a time
            QVERIFY(looked.wait(20000));
            QCOMPARE(looked.last()[0].value<RepairFinding>(), RepairFinding::unrecorded_device);
            QCOMPARE(ignored_lines(), once ? 1 : round);
            // The look has to finish before the next round can start one.
            QVERIFY(look.wait(5000));
        }
        // A look started before drop_pending reports nothing.
        QVERIFY(look.start());
        look.drop_pending();
        QVERIFY(look.wait(20000));
        // Gives a queued looked signal time to arrive if one were sent, so the count of 2 proves
        // that none was.
        QTest::qWait(100);
        QCOMPARE(looked.size(), 2);
        QCOMPARE(ignored_lines(), once ? 1 : 2);
    }
    // A look whose tool hangs is ended, not waited for: closing it kills the tool (and what it started)
    // at once, and the end of the look waits only for that, never for the tool's own limit. Both the
    // window's close and the command line's exit go this way.
    void an_ended_look_kills_its_tool_and_leaves_nothing_running_data() {
        QTest::addColumn<bool>("destroy");  // the controller goes (the program ends), else only close()
        QTest::newRow("closed, then ended") << false;
        QTest::newRow("destroyed with the controller") << true;
    }
    void an_ended_look_kills_its_tool_and_leaves_nothing_running() {
        QFETCH(bool, destroy);
        Timings t = preset_timings(TimingPreset::session);
        t.pnputil_detect_timeout = 60.0;  // a product-sized limit, never reached here
        SimHost host(t);
        QVERIFY2(host.valid(), qPrintable(host.error()));
        host.world->setToolMode(QStringLiteral("pnputil"), QStringLiteral("hang"));
        // The controller is held by pointer so the destroy row can end it in the middle of the
        // look.
        auto controller = std::make_unique<SessionController>(QStringLiteral("developer"), [] {});
        RepairLook& look = controller->repair_look();
        QSignalSpy looked(&look, &RepairLook::looked);
        QVERIFY(look.start());
        QTRY_VERIFY_WITH_TIMEOUT(!host.world->toolLog(QStringLiteral("pnputil")).isEmpty(), 10000);
        // Exactly one hanging tool process is running before the look is ended.
        QTRY_COMPARE_WITH_TIMEOUT(hanging_tool_processes(), 1, 10000);

        QElapsedTimer clock;
        clock.start();
        if (destroy) {
            // Destroying the controller ends its look as well.
            controller.reset();
        } else {
            look.close();  // returns at once
            QVERIFY(clock.elapsed() < 1000);
            // end returns true once the killed tool is gone.
            QVERIFY(look.end());
        }
        // Well under the 60 s pnputil limit, so the end waited only for the kill.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(hanging_tool_processes(), 0);
        // The look ended before its second tool: wmic never ran, and nothing was reported.
        QVERIFY(host.world->toolLog(QStringLiteral("wmic")).isEmpty());
        if (!destroy) {
            // Delivers any queued looked signal before the count is checked.
            QCoreApplication::processEvents();
            QCOMPARE(looked.size(), 0);
        }
    }
};

QTEST_MAIN(TestSessionController)
#include "test_session_controller.moc"
