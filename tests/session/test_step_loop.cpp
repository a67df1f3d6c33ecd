// The loop both chains run: how it frames each step (active, done, skipped), when it stops (a failed
// step, a graceful abort after the step it was asked in) and where an immediate abort is noticed. The
// steps here are stand-ins that record what ran; the real steps are tested in their own folders.
#include "host/platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "session/step_loop.h"
#include "support/test_platform.h"
#include "support/recording_view.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <future>

using namespace orvi;

class TestStepLoop : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    std::shared_ptr<UpdateSession> session_;
    std::unique_ptr<test::RecordingView> view_;
    QStringList ran_;

    // A stand-in step that records its run, and asks for an abort or fails when told to.
    std::function<bool()> step(const QString& name, bool ok = true, const char* abort = nullptr) {
        return [this, name, ok, abort] {
            ran_ << name;
            if (abort && qstrcmp(abort, "graceful") == 0) session_->request_abort();
            if (abort && qstrcmp(abort, "immediate") == 0) session_->abort_immediately();
            return ok;
        };
    }

private Q_SLOTS:
    void init() {
        set_platform(test::TestPlatform::with_test_environment(tmp_.filePath("sim")));
        set_timings(Timings{});
        QDir(tmp_.filePath("logs")).removeRecursively();
        set_log_dir(tmp_.filePath("logs"));
        session_ = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        view_ = std::make_unique<test::RecordingView>();
        session_->attach_view(view_.get());
        session_->begin_session();
        ran_.clear();
    }
    void cleanup() {
        session_->detach_view();
        session_.reset();
    }

    void every_step_is_opened_and_closed_in_order() {
        QVERIFY(run_steps(*session_, {{Step::current_firmware_check, step("1")},
                                      {Step::enter_dfu_mode, step("2")},
                                      {Step::firmware_version_check, step("7")}}));
        QCOMPARE(ran_, (QStringList{"1", "2", "7"}));
        QCOMPARE(view_->steps(), (QStringList{"0:active", "0:done", "1:active", "1:done", "6:active", "6:done"}));
        const QStringList log = session_->buffered_entries();
        QCOMPARE(log.filter(QStringLiteral("STEP ")).size(), 3);
        QVERIFY(log.filter(QStringLiteral("STEP ")).first().contains(QStringLiteral("STEP 1 — CURRENT FIRMWARE CHECK")));
    }

    void a_failed_step_ends_the_chain_without_a_done_mark() {
        QVERIFY(!run_steps(*session_, {{Step::wait_for_dfu_device, step("3", false)}, {Step::program, step("4")}}));
        QCOMPARE(ran_, QStringList{"3"});
        QCOMPARE(view_->steps(), QStringList{"2:active"});  // the step marks its own error
    }

    void skipped_steps_are_shown_skipped_and_not_run() {
        QVERIFY(run_steps(*session_, {{Step::current_firmware_check, {}, ChainStep::Kind::skipped},
                                      {Step::enter_dfu_mode, {}, ChainStep::Kind::skipped},
                                      {Step::wait_for_dfu_device, step("3")}}));
        QCOMPARE(ran_, QStringList{"3"});
        QCOMPARE(view_->steps(), (QStringList{"0:skipped", "1:skipped", "2:active", "2:done"}));
    }

    void graceful_abort_stops_after_the_step_and_its_follow_ups_data() {
        QTest::addColumn<int>("asked_in");  // the step whose stand-in asks for the abort
        QTest::addColumn<QStringList>("ran");
        QTest::newRow("enter DFU mode") << 2 << QStringList{"1", "2"};
        QTest::newRow("wait for DFU device: its follow-up still runs") << 3 << QStringList{"1", "2", "3", "3+"};
        QTest::newRow("program") << 4 << QStringList{"1", "2", "3", "3+", "4"};
    }
    void graceful_abort_stops_after_the_step_and_its_follow_ups() {
        QFETCH(int, asked_in);
        QFETCH(QStringList, ran);
        const auto asks = [asked_in](int n) { return n == asked_in ? "graceful" : nullptr; };
        const bool ok = run_steps(*session_, {{Step::current_firmware_check, step("1")},
                                              {Step::enter_dfu_mode, step("2", true, asks(2))},
                                              {Step::wait_for_dfu_device, step("3", true, asks(3))},
                                              {Step::wait_for_dfu_device, step("3+"), ChainStep::Kind::follow_up},
                                              {Step::program, step("4", true, asks(4))},
                                              {Step::reset, step("5")}});
        QVERIFY(!ok);
        QVERIFY(session_->graceful_abort_requested());
        QCOMPARE(ran_, ran);
        // The step it was asked in is closed as done: it finished its work.
        QCOMPARE(view_->steps().last(), QStringLiteral("%1:done").arg(asked_in - 1));
    }

    void immediate_abort_is_noticed_between_steps_but_not_after_the_last() {
        QVERIFY_THROWS_EXCEPTION(UpdateSession::Abort,
                                 run_steps(*session_, {{Step::reset, step("5", true, "immediate")},
                                                       {Step::wait_for_reboot, step("6")}}));
        QCOMPARE(ran_, QStringList{"5"});
        QCOMPARE(view_->steps(), (QStringList{"4:active", "4:done"}));

        // The last step's result stands: there is nothing left to stop.
        ran_.clear();
        session_->clear_abort();
        QVERIFY(run_steps(*session_, {{Step::firmware_version_check, step("7", true, "immediate")}}));
        QCOMPARE(ran_, QStringList{"7"});
    }
    // The abort button pressed while the chain passes from one step to the next: the press comes from
    // another thread at the moment the loop has checked the aborts and not yet started the next step.
    // Whatever the press was taken as (its kind and step, which the face shows) must be what happens.
    void a_press_between_two_steps_is_carried_out_as_shown_data() {
        QTest::addColumn<int>("ended");  // 0: the pre-flight check
        for (int n = 0; n < STEP_COUNT; ++n) {
            QTest::newRow(qPrintable(QStringLiteral("%1 -> %2").arg(n).arg(n + 1))) << n;
        }
    }
    void a_press_between_two_steps_is_carried_out_as_shown() {
        QFETCH(int, ended);
        const Step next = *step_with_number(ended + 1);
        std::future<std::pair<UpdateSession::AbortKind, std::optional<Step>>> press;
        session_->set_boundary_probe_for_testing([&](std::optional<Step> probe_ended, Step probe_next) {
            if (probe_next != next || press.valid()) return;
            QCOMPARE(step_number(probe_ended), ended);
            press = std::async(std::launch::async, [this] {
                std::optional<Step> step;
                const auto kind = session_->request_abort(&step);
                return std::make_pair(kind, step);
            });
            // Long enough for a press that is not held off to be taken before the next step starts.
            press.wait_for(std::chrono::milliseconds(200));
        });
        // Stand-ins with no abort checks of their own; each waits for a press under way to be taken, so
        // that the chain cannot run ahead of a press that is held off.
        std::vector<ChainStep> chain;
        for (const StepInfo& info : step_table()) {
            chain.push_back({info.step, [this, &press, n = step_number(info.step)] {
                                 ran_ << QString::number(n);
                                 if (press.valid()) press.wait_for(std::chrono::seconds(30));
                                 return true;
                             }});
        }

        bool threw = false;
        bool ok = false;
        try {
            ok = run_steps(*session_, chain);
        } catch (const UpdateSession::Abort&) {
            threw = true;
        }
        QVERIFY(press.valid());
        const auto [kind, shown_step] = press.get();
        session_->set_boundary_probe_for_testing({});
        const int shown = step_number(shown_step);
        // No step after the one the abort was shown for may start; that step itself runs (a graceful abort
        // lets it finish; an immediate one is noticed at its checks, and these stand-ins have none).
        const QString last_ran = ran_.isEmpty() ? QStringLiteral("0") : ran_.last();
        QVERIFY2(last_ran.toInt() <= shown, qPrintable(QStringLiteral("shown for step %1, ran %2").arg(shown).arg(ran_.join(','))));
        if (kind == UpdateSession::AbortKind::graceful) {
            QVERIFY(!ok);
            QVERIFY(!threw);
            QVERIFY(shown_step && aborts_gracefully(*shown_step));
            QCOMPARE(last_ran.toInt(), shown);  // the step it was shown for finished
        } else {
            QCOMPARE(kind, UpdateSession::AbortKind::immediate);
            // Noticed at the next passage; the last step has none, and its stand-in no abort check of its
            // own, so its result stands.
            if (shown < STEP_COUNT) QVERIFY(threw);
        }
        // Taken by the step that starts, since the press came after the previous one ended.
        QCOMPARE(shown, ended + 1);
    }
};

QTEST_GUILESS_MAIN(TestStepLoop)
#include "test_step_loop.moc"
