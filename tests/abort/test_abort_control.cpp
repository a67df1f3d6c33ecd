// The abort button, pressed at every point of a whole update: the customer window (offscreen, never shown,
// so no auto-scan runs) drives a real session against the box emulator and the programmer and Windows
// tool stand-ins, with every time limit shortened.
#include "support/session_harness.h"
#include "ui/app.h"
#include "ui/customer_window.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

using namespace orvi;
using orvi::sim::BoxBehaviour;
using orvi::sim::BoxOptions;

namespace {

const QString IDLE_ABORT_TEXT = QStringLiteral("■  ABORT");
const QString GRACEFUL_LINE =
    QStringLiteral("Abort requested — finishing up current process to avoid stranding the device.");
const QString IMMEDIATE_LINE = QStringLiteral("Abort requested by user.");
const QString ABORTED_LINE = QStringLiteral("Aborted by user.");

}  // namespace

class TestAbortControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void abort_at_each_point_data();
    void abort_at_each_point();
    void immediate_abort_in_step7_pre_delay_ends_at_once();

private:
    // Builds the customer window with the box's port accepted, as the auto-scan would.
    std::unique_ptr<App> make_app();

    std::unique_ptr<test::SimHost> host_;
};

void TestAbortControl::init() {
    host_ = std::make_unique<test::SimHost>(test::TimingPreset::abort_walk);
    QVERIFY2(host_->valid(), qPrintable(host_->error()));
}

void TestAbortControl::cleanup() { host_.reset(); }

std::unique_ptr<App> TestAbortControl::make_app() {
    auto app = std::make_unique<App>(QStringLiteral("customer"));
    auto* face = static_cast<CustomerFace*>(app->face());
    face->accept_port(host_->world->box().device(), host_->world->box().description());
    return app;
}

void TestAbortControl::abort_at_each_point_data() {
    QTest::addColumn<int>("press_at");  // the step running when the button is pressed; 0 = before step 1
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("programmer_mode");
    QTest::addColumn<QString>("result_line");  // the start of the result line's text
    QTest::addColumn<QStringList>("then");     // lines that follow the abort request, in this order
    QTest::addColumn<QStringList>("absent");

    const auto result = [](const char* result, const char* step, const char* reason) {
        return QStringLiteral("RESULT: %1  step=%2  reason=%3  ").arg(QLatin1String(result), QLatin1String(step),
                                                                      QLatin1String(reason));
    };

    QTest::newRow("during the diagnostics header: immediate")
        << 0 << 1 << QString() << result("FAIL", "-", "-") << QStringList{ABORTED_LINE}
        << QStringList{QStringLiteral("PRE-FLIGHT"), GRACEFUL_LINE};
    QTest::newRow("step 1: immediate")
        << 1 << 1 << QString() << result("FAIL", "1", "-") << QStringList{ABORTED_LINE}
        << QStringList{QStringLiteral("STEP 2"), GRACEFUL_LINE};
    // Graceful: the running step finishes, then the chain stops before the next one.
    QTest::newRow("step 2: graceful, DPL completes")
        << 2 << 1 << QString() << result("ABORTED", "2", "user_abort")
        << QStringList{QStringLiteral("No DPL response — device may have rebooted immediately.")}
        << QStringList{QStringLiteral("STEP 3"), IMMEDIATE_LINE, ABORTED_LINE};
    QTest::newRow("step 3: graceful, the box is still waited for")
        << 3 << 1 << QString() << result("ABORTED", "3", "user_abort")
        << QStringList{QStringLiteral("✔  DFU device detected."), QStringLiteral("✔  DFU driver present.")}
        << QStringList{QStringLiteral("STEP 4"), IMMEDIATE_LINE, ABORTED_LINE};
    QTest::newRow("step 4: graceful, programming ends within the grace window")
        << 4 << 1 << QStringLiteral("slow 0.05") << result("ABORTED", "4", "user_abort")
        << QStringList{QStringLiteral("Download verified successfully"), QStringLiteral("Programming complete.")}
        << QStringList{QStringLiteral("STEP 5"), QStringLiteral("killed STM32_Programmer_CLI"), ABORTED_LINE};
    QTest::newRow("step 4: graceful, a hung programmer is killed after the grace window")
        << 4 << 1 << QStringLiteral("stall") << result("ABORTED", "4", "E_PROG_FAILED")
        << QStringList{QStringLiteral("[ERROR] step=4 Graceful-abort grace window elapsed; killed STM32_Programmer_CLI (PID "),
                       QStringLiteral("[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED.")}
        << QStringList{QStringLiteral("STEP 5"), QStringLiteral("E_CLI_TIMEOUT"), ABORTED_LINE};
    // Immediate, but the programmer run in progress is not cut short: the step ends first.
    QTest::newRow("step 5: immediate, after the programmer runs")
        << 5 << 1 << QString() << result("FAIL", "5", "E_CLI_TIMEOUT")
        << QStringList{QStringLiteral("reason=E_CLI_TIMEOUT CLI exceeded"), QStringLiteral("-g failed, trying -rst..."),
                       QStringLiteral("Both -g and -rst failed"), ABORTED_LINE}
        << QStringList{QStringLiteral("STEP 6"), GRACEFUL_LINE};
    QTest::newRow("step 6: immediate, the reboot wait stops")
        << 6 << 1 << QString() << result("FAIL", "6", "-") << QStringList{ABORTED_LINE}
        << QStringList{QStringLiteral("is back."), QStringLiteral("STEP 7"), GRACEFUL_LINE};
    QTest::newRow("step 7: immediate")
        << 7 << 1 << QString() << result("FAIL", "7", "-") << QStringList{ABORTED_LINE}
        << QStringList{QStringLiteral("Firmware version: v"), QStringLiteral("DONE"), GRACEFUL_LINE};
    QTest::newRow("twice in step 1: the second press does nothing")
        << 1 << 2 << QString() << result("FAIL", "1", "-") << QStringList{ABORTED_LINE}
        << QStringList{QStringLiteral("STEP 2"), GRACEFUL_LINE};
    QTest::newRow("twice in step 3: the second press does not turn it immediate")
        << 3 << 2 << QString() << result("ABORTED", "3", "user_abort")
        << QStringList{QStringLiteral("✔  DFU device detected."), QStringLiteral("✔  DFU driver present.")}
        << QStringList{QStringLiteral("STEP 4"), IMMEDIATE_LINE, ABORTED_LINE};
}

void TestAbortControl::abort_at_each_point() {
    QFETCH(int, press_at);
    QFETCH(int, presses);
    QFETCH(QString, programmer_mode);
    QFETCH(QString, result_line);
    QFETCH(QStringList, then);
    QFETCH(QStringList, absent);

    // Make the step to be interrupted last long enough to press the button inside it.
    Timings t = test::preset_timings(test::TimingPreset::abort_walk);
    BoxOptions box;
    box.detachDelayMs = 300;
    switch (press_at) {
    case 0:  // the header's process snapshot hangs until its limit
        host_->world->setToolMode(QStringLiteral("tasklist"), QStringLiteral("hang"));
        t.tasklist_timeout = 1.5;
        break;
    case 1: box.behaviour = BoxBehaviour::Silent; break;
    case 2: box.behaviour = BoxBehaviour::DplWithoutAck; break;  // step 2 listens for the whole read time
    case 3: box.dfuAppearDelayMs = 2500; break;
    case 4:
        if (programmer_mode == QLatin1String("stall")) t.graceful_abort_buffer_s = 1.0;
        break;
    case 5:  // programming is slow; from step 5 on the programmer hangs until its watchdog, twice (-g, -rst)
        programmer_mode = QStringLiteral("slow 0.05");
        t.cli_timeout_s = 2.5;
        break;
    case 6: box.bootDelayMs = 4000; break;
    case 7: t.gv_attempts = {5.0}; break;
    }
    set_timings(t);
    host_->world->setToolMode(QStringLiteral("programmer"), programmer_mode);
    QVERIFY(host_->world->addBox(box).isRunning());

    auto app = make_app();
    auto* face = static_cast<CustomerFace*>(app->face());
    QPushButton* abort_button = face->abort_button();
    const auto session = app->session();
    QSignalSpy outcome(app.get(), &App::outcome_shown);
    app->start();
    QVERIFY(abort_button->isEnabled());

    if (press_at == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(face->status_text(), QStringLiteral("Snapshotting running processes..."), 10000);
    } else if (press_at == 4 || press_at == 5) {
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 4 && test::programmer_running(*session), 20000);
        if (press_at == 5) {
            // Only once the programming run shows progress has it read its own mode.
            const QStringList phases = {QStringLiteral("Eras"), QStringLiteral("Programming flash"),
                                        QStringLiteral("Programming complete"), QStringLiteral("Verif")};
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(phases.begin(), phases.end(),
                                                 [&](const QString& p) { return face->status_text().startsWith(p); }),
                                     10000);
            host_->world->setToolMode(QStringLiteral("programmer"), QStringLiteral("hang"));
            QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 5, 20000);
        }
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == press_at, 20000);
    }
    QVERIFY(session->running());

    QTest::mouseClick(abort_button, Qt::LeftButton);
    const bool graceful = press_at >= 2 && press_at <= 4;
    QVERIFY(!abort_button->isEnabled());
    if (graceful) {
        const double step_limit = press_at == 2 ? 5.0 : press_at == 3 ? t.dfu_wait_timeout : t.cli_timeout_s;
        const int max_wait = static_cast<int>(step_limit + t.graceful_abort_buffer_s);
        QCOMPARE(abort_button->text(), QStringLiteral("FINISHING — DO NOT POWER OFF  (%1s)").arg(max_wait));
        QCOMPARE(face->sub_text(), QStringLiteral("Please wait — do not remove power. Up to %1s remaining.").arg(max_wait));
        QCOMPARE(face->main_text(), QStringLiteral("Finishing up current process…"));
        // The countdown runs while the step finishes.
        QTRY_COMPARE_WITH_TIMEOUT(abort_button->text(),
                                  QStringLiteral("FINISHING — DO NOT POWER OFF  (%1s)").arg(max_wait - 1), 2000);
    } else {
        QCOMPARE(abort_button->text(), IDLE_ABORT_TEXT);
        QCOMPARE(face->status_text(), QStringLiteral("Aborting..."));
    }
    for (int extra = 1; extra < presses; ++extra) app->request_abort();  // as a click queued before disabling

    QVERIFY(outcome.wait(40000));
    QVERIFY(session->wait_for_worker(30000));
    QVERIFY(!session->running());
    QCOMPARE(abort_button->text(), IDLE_ABORT_TEXT);
    QVERIFY(!abort_button->isEnabled());
    QCOMPARE(face->main_text(), graceful ? QStringLiteral("✘  Aborted.") : QStringLiteral("✘  Update failed."));
    // The session ended before the countdown did: no later tick brings it back.
    const QString sub_after = face->sub_text();
    QTest::qWait(3 * t.abort_tick_ms + 50);
    QCOMPARE(abort_button->text(), IDLE_ABORT_TEXT);
    QCOMPARE(face->sub_text(), sub_after);
    QCOMPARE(app->controller().countdown_remaining(), -1);

    const QString log = test::log_text();
    const QString request_line = graceful ? GRACEFUL_LINE : IMMEDIATE_LINE;
    QCOMPARE(log.count(QStringLiteral("Abort requested")), 1);
    qsizetype at = log.indexOf(request_line);
    QVERIFY2(at >= 0, qPrintable(log));
    for (const QString& line : then + QStringList{result_line, QStringLiteral("SESSION END")}) {
        const qsizetype found = log.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("'%1' missing or out of order in:\n%2").arg(line, log)));
        at = found + line.size();
    }
    for (const QString& line : absent) QVERIFY2(!log.contains(line), qPrintable(QStringLiteral("unexpected '%1'").arg(line)));
    QCOMPARE(log.count(QStringLiteral("RESULT: ")), 1);
}

void TestAbortControl::immediate_abort_in_step7_pre_delay_ends_at_once() {
    Timings t = test::preset_timings(test::TimingPreset::abort_walk);
    t.gv_attempts = {7.0};
    set_timings(t);
    BoxOptions box;
    box.detachDelayMs = 300;
    QVERIFY(host_->world->addBox(box).isRunning());

    auto app = make_app();
    const auto session = app->session();
    app->start();
    QTRY_VERIFY_WITH_TIMEOUT(step_number(session->active_step()) == 7, 20000);
    // The port opens at once; give the step a moment to reach its 7-second pre-delay.
    QTest::qWait(300);

    // The worker notices the abort within one 0.1 s slice of its sleep and logs it at once; the failure
    // dump that follows runs the diagnostics tools once more before the session is closed.
    const auto unwound = [&] {
        for (const QString& entry : session->buffered_entries()) {
            if (entry.endsWith(ABORTED_LINE)) return true;
        }
        return false;
    };
    QElapsedTimer since_press;
    since_press.start();
    app->request_abort();
    while (!unwound() && since_press.elapsed() < 10000) QThread::msleep(2);
    const qint64 elapsed_ms = since_press.elapsed();
    // Far from the 7 s pre-delay; the bound leaves room for a loaded machine.
    QVERIFY2(elapsed_ms < 2000, qPrintable(QStringLiteral("unwound after %1 ms").arg(elapsed_ms)));
    QVERIFY(session->wait_for_worker(10000));

    const QString log = test::log_text();
    const qsizetype aborted = log.indexOf(QStringLiteral("] [WARN] step=7 Aborted by user."));
    QVERIFY2(aborted > 0, qPrintable(log));
    QVERIFY(log.indexOf(QStringLiteral("RESULT: FAIL  step=7  reason=-  "), aborted) > aborted);
}

QTEST_MAIN(TestAbortControl)
#include "test_abort_control.moc"
