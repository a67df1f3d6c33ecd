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
        QVERIFY(run_steps(*session_, {{Step::firmware_version_check, step("7", true, "immediate")}}));
        QCOMPARE(ran_, QStringList{"7"});
    }
};

QTEST_GUILESS_MAIN(TestStepLoop)
#include "test_step_loop.moc"
