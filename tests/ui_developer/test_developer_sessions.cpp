// Whole sessions started from the developer window against the box emulator, the programmer stand-in and
// the Windows tool stand-ins: what the window shows while the chain runs and when it ends.
#include "developer_fixture.h"

#include "dfu/dfu_detection.h"
#include "host/palette.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "support/sim_host.h"
#include "ui/developer_style.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

using namespace orvi;
using namespace orvi::test;

namespace {

// Every state a step label is shown in, in order: the label is restyled whenever its state changes.
class StepRecorder final : public QObject {
public:
    // Watches StyleChange on the seven step labels; restyling a label is taken as the sign that
    // its state changed.
    explicit StepRecorder(DeveloperFace* face) : face_(face) {
        for (int row = 0; row < 7; ++row) face->step_label(row)->installEventFilter(this);
    }
    // Entries in the form "row:state" in the order they were shown; no entry ever repeats the one
    // before it.
    QStringList shown;  // "row:state"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StyleChange) {
            for (int row = 0; row < 7; ++row) {
                if (watched == face_->step_label(row)) {
                    const QString entry = QStringLiteral("%1:%2").arg(row).arg(step_state_name(face_->step_state(row)));
                    // A restyle that leaves a label's state as it was adds nothing: two
                    // StyleChange events for 3:active in a row give one entry.
                    if (shown.isEmpty() || shown.last() != entry) shown << entry;
                }
            }
        }
        // Returns false so each label still handles every event itself.
        return false;
    }

private:
    DeveloperFace* face_;
};

}  // namespace

// Each test gets a fresh SimHost and opens its own window; app_ is created in the test, and
// cleanup aborts whatever session it left.
class TestDeveloperSessions : public QObject {
    Q_OBJECT
    std::unique_ptr<SimHost> host_;
    std::unique_ptr<App> app_;

    QString log_file_text() const { return host_->log_text(); }
    // The result line of the last session, without its time stamp and duration.
    QString result_line() const { return host_->result_line(); }
    DeveloperFace* face() const { return face_of(*app_); }
    // Presses start and waits for the outcome on screen.
    bool run_from_window(int timeout_ms = 90000) {
        // The spy is made before the click so an outcome shown quickly is still caught.
        QSignalSpy shown(app_.get(), &App::outcome_shown);
        QTest::mouseClick(face()->run_button(), Qt::LeftButton);
        // If start is still enabled after the click, no session began, and waiting for
        // outcome_shown would only run into the timeout.
        if (face()->run_button()->isEnabled()) return false;  // the session did not start
        return shown.wait(timeout_ms);
    }
    QStringList step_states() const {
        QStringList states;
        for (int row = 0; row < 7; ++row) states << step_state_name(face()->step_state(row));
        return states;
    }

private Q_SLOTS:
    void init() {
        host_ = std::make_unique<SimHost>();
        QVERIFY2(host_->valid(), qPrintable(host_->error()));
    }
    // The session's worker is stopped before the window and the host are destroyed, window first,
    // so nothing still runs against a host that is gone.
    void cleanup() {
        if (app_) {
            app_->session()->abort_immediately();
            QVERIFY(app_->session()->wait_for_worker(30000));
        }
        app_.reset();
        host_.reset();
    }

    // The port list's placeholder is no port: the start is refused as for an empty port, with one error box
    // and no session.
    void without_ports_the_start_is_refused_as_for_an_empty_port() {
        app_ = open_developer_window();
        // QTRY because the port scan runs as the window opens and its line arrives later.
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app_).contains(QStringLiteral("Port scan: 0 port(s).")), 30000);
        QCOMPARE(face()->vcp_cb()->currentText(), QStringLiteral("(no ports found)"));

        QStringList boxes;
        QTimer answer;
        // Records each modal message box as "title|text" and rejects it through a queued call, so
        // the click's nested loop can return.
        connect(&answer, &QTimer::timeout, this, [&boxes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
            }
        });
        answer.start(20);
        QTest::mouseClick(face()->run_button(), Qt::LeftButton);
        // Exactly one error box must appear for the refused start.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 30000);
        answer.stop();
        QCOMPARE(boxes.first(), QStringLiteral("Cannot Start|No device port selected."));
        QVERIFY(face()->run_button()->isEnabled());
        QVERIFY(!app_->session()->running());
        QVERIFY(!log_file_text().contains(QStringLiteral("SESSION START")));
        QVERIFY(!log_text(*app_).contains(QStringLiteral("STEP 1")));
    }

    void a_new_session_starts_clean() {
        // A LegacyVersion box makes the session fail at step 1 with E_HW_LEGACY and firmware
        // 0.250.
        host_->add_box({.behaviour = sim::BoxBehaviour::LegacyVersion});
        app_ = open_developer_window();
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app_).contains(QStringLiteral("Port scan: 1 port(s).")), 30000);
        QVERIFY(face()->vcp_cb()->currentText().startsWith(QStringLiteral("COM7")));

        QVERIFY(run_from_window());
        QCOMPARE(result_line(), QStringLiteral("RESULT: FAIL  step=1  reason=E_HW_LEGACY  fw_pre=0.250  fw_post=-"));
        QCOMPARE(step_states(), (QStringList{"error", "idle", "idle", "idle", "idle", "idle", "idle"}));
        QCOMPARE(face()->status_label()->text(), QStringLiteral("✘  Failed / Aborted"));
        QVERIFY(face()->run_button()->isEnabled());
        QVERIFY(!face()->abort_button()->isEnabled());
        // The window's own lines from before the start were cleared; the session's lines are all there.
        QString screen = log_text(*app_);
        QVERIFY(!screen.contains(QStringLiteral("STM32CubeProgrammer found")));
        // The session's screen log opens with a newline, a rule of 56 U+2500 characters, and the
        // DIAGNOSTIC INFO heading; nothing the window wrote before the start remains.
        QVERIFY(screen.startsWith(QStringLiteral("\n") + QString(56, QChar(0x2500)) + QStringLiteral("\n  DIAGNOSTIC INFO")));

        // A second session clears the log and the step labels before it runs.
        QVERIFY(run_from_window());
        screen = log_text(*app_);
        // One STEP 1 heading on screen after two runs shows the second run cleared the first run's
        // lines, while the log file holds both results.
        QCOMPARE(screen.count(QStringLiteral("  STEP 1 — CURRENT FIRMWARE CHECK")), 1);
        QCOMPARE(step_states(), (QStringList{"error", "idle", "idle", "idle", "idle", "idle", "idle"}));
        QCOMPARE(log_file_text().count(QStringLiteral("RESULT: FAIL  step=1  reason=E_HW_LEGACY")), 2);
    }

    void a_session_from_a_display_text_updates_the_box_on_its_device_name() {
        sim::BoxEmulator& box = host_->add_box();
        QVERIFY(box.isRunning());
        app_ = open_developer_window();
        // The combo shows device and description joined by an em dash; the session must open the
        // device name alone.
        const QString display = QStringLiteral("COM7  —  STMicroelectronics Virtual COM Port (COM7)");
        QTRY_COMPARE_WITH_TIMEOUT(face()->vcp_cb()->currentText(), display, 30000);
        StepRecorder recorder(face());

        QVERIFY(run_from_window());
        QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
        QCOMPARE(box.version(), QStringLiteral("0.319"));
        QVERIFY(box.gvCount() > 0);
        const QString screen = log_text(*app_);
        QVERIFY(screen.contains(QStringLiteral("  VCP:          COM7 @ 115200 baud\n")));
        // The description part of the display text never reaches the log file.
        QVERIFY(!log_file_text().contains(QChar(0x2014) + QStringLiteral("  STMicroelectronics")));

        // Each label went active then done, in step order, after the reset at the start.
        QStringList expected;
        // Fourteen entries, 0:active, 0:done, 1:active and so on through 6:done.
        for (int row = 0; row < 7; ++row) expected << QStringLiteral("%1:active").arg(row) << QStringLiteral("%1:done").arg(row);
        QStringList shown = recorder.shown;
        // The idle entries from the reset at the start are dropped before the comparison.
        shown.removeIf([](const QString& entry) { return entry.endsWith(QStringLiteral(":idle")); });
        QCOMPARE(shown, expected);
        QCOMPARE(face()->status_label()->text(), QStringLiteral("✔  Complete"));
        QVERIFY(face()->run_button()->isEnabled());

        // Dim lines reach the screen only.
        QVERIFY(screen.contains(QStringLiteral("CLI:          ")));
        // A dim line is drawn in TEXT_DIM on screen, and the check below shows it is absent from
        // the log file.
        QCOMPARE(drawn_as(*app_, QStringLiteral("CLI:          ")).color, QColor(palette::TEXT_DIM));
        QVERIFY(!log_file_text().contains(QStringLiteral("CLI:          ")));
    }

    void a_graceful_abort_while_programming_ends_as_aborted() {
        // The slow programmer must be let finish: on a loaded machine it takes longer than the shared 5 s.
        Timings t = timings();
        t.graceful_abort_buffer_s = 30.0;
        set_timings(t);
        host_->add_box();
        // Slowing the programmer keeps step 4 active long enough for the abort click to land
        // during programming.
        host_->world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.2"));
        app_ = open_developer_window();
        QTRY_VERIFY_WITH_TIMEOUT(face()->vcp_cb()->currentText().startsWith(QStringLiteral("COM7")), 30000);

        QSignalSpy shown(app_.get(), &App::outcome_shown);
        QTest::mouseClick(face()->run_button(), Qt::LeftButton);
        // Right after the click the session has begun: abort is enabled and the status reads
        // Running.
        QVERIFY(face()->abort_button()->isEnabled());
        QCOMPARE(face()->status_label()->text(), QStringLiteral("Running..."));
        QTRY_COMPARE_WITH_TIMEOUT(face()->step_state(3), StepState::active, 60000);
        QTest::mouseClick(face()->abort_button(), Qt::LeftButton);
        // While the current process finishes, the abort button carries a warning not to power off;
        // after the outcome it returns to its normal text, disabled.
        QVERIFY(face()->abort_button()->text().startsWith(QStringLiteral("FINISHING — DO NOT POWER OFF")));
        QCOMPARE(face()->status_label()->text(), QStringLiteral("Finishing up current process..."));
        QVERIFY(shown.wait(60000));

        // The result names step 4 and user_abort: programming was let finish, then the session
        // stopped as aborted.
        QVERIFY2(result_line().startsWith(QStringLiteral("RESULT: ABORTED  step=4  reason=user_abort")),
                 qPrintable(result_line()));
        QCOMPARE(face()->status_label()->text(), QStringLiteral("✘  Aborted"));
        QCOMPARE(face()->abort_button()->text(), QStringLiteral("■  ABORT"));
        QVERIFY(!face()->abort_button()->isEnabled());
        QVERIFY(face()->run_button()->isEnabled());
    }

    void a_flooding_programmer_keeps_the_window_responsive() {
        host_->add_box();
        host_->world->setToolMode(QStringLiteral("programmer"), QStringLiteral("flood"));
        app_ = open_developer_window();
        QTRY_VERIFY_WITH_TIMEOUT(face()->vcp_cb()->currentText().startsWith(QStringLiteral("COM7")), 30000);

        QElapsedTimer since_last;
        qint64 longest_gap = 0;
        QTimer pulse;
        pulse.setInterval(2);
        // A 2 ms timer records the longest gap between its ticks; a gap of 500 ms or more means
        // the event loop was blocked while lines poured in.
        connect(&pulse, &QTimer::timeout, this, [&] { longest_gap = std::max(longest_gap, since_last.restart()); });
        since_last.start();
        pulse.start();
        QVERIFY(run_from_window());
        pulse.stop();

        QCOMPARE(result_line(), QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319"));
        const QStringList lines = log_lines(*app_);
        // The flood gives more than 2000 screen lines, yet the STEP 4 heading must appear exactly
        // once.
        QVERIFY2(lines.size() > 2000, qPrintable(QString::number(lines.size())));
        QCOMPARE(lines.count(QStringLiteral("  STEP 4 — PROGRAMMING FIRMWARE")), 1);
        QVERIFY2(longest_gap < 500, qPrintable(QString::number(longest_gap)));
        QScrollBar* bar = face()->log_view()->verticalScrollBar();
        // After the flood the view is still scrolled to its last line.
        QCOMPARE(bar->value(), bar->maximum());
    }
};

QTEST_MAIN(TestDeveloperSessions)
#include "test_developer_sessions.moc"
