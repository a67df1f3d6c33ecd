// The customer window itself: how it looks when it opens, the checklist's looks per step state, the
// session's screen services, the outcome texts and colours, "START NEW UPDATE", the log-folder line and
// keyboard use. Sessions are fed to the window as the engine feeds them (the view calls, posted).
#include "customer_fixture.h"

#include "host/config.h"
#include "host/palette.h"

#include <QLayout>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// The captions the tests compare buttons against, symbols and double spaces included, so a caption
// that differs by one space or symbol fails every comparison that uses it.
const QString START_UPDATE = QStringLiteral("▶  START UPDATE");
const QString START_NEW_UPDATE = QStringLiteral("▶  START NEW UPDATE");
const QString ABORT = QStringLiteral("■  ABORT");

// Collects the text of every QLabel below parent at any depth, since findChildren searches
// recursively by default; the opening test only asks whether each expected text is in this list,
// so label order and repeated texts do not matter.
QStringList label_texts(const QWidget* parent) {
    QStringList texts;
    for (const QLabel* label : parent->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// The window with one box accepted and a session under way, as start leaves it.
void start_session_view(CustomerWindow& w) {
    // Rows are reset before session_started, so a test that then sets steps or shows an outcome
    // begins from idle rows; both calls go to the face directly, so their effect is in place
    // without processing events.
    w.face()->reset_steps();
    w.face()->session_started();
}

// Builds a SessionOutcome for the data rows from the ok and aborted flags, the firmware version if
// one was read, and an optional pair of main and sub text for the customer's failure message; the
// pair defaults to none, so most rows pass three arguments.
SessionOutcome outcome(bool ok, std::optional<QString> version, bool aborted,
                       std::optional<std::pair<QString, QString>> fail_msg = std::nullopt) {
    SessionOutcome o;
    o.ok = ok;
    o.fw_version = std::move(version);
    o.aborted = aborted;
    o.customer_fail_msg = std::move(fail_msg);
    return o;
}

}  // namespace

// QTest data columns and QFETCH carry values through QVariant, which needs a metatype for
// StepState and SessionOutcome.
Q_DECLARE_METATYPE(orvi::StepState)
Q_DECLARE_METATYPE(orvi::SessionOutcome)

class TestCustomerWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so a test that changes the timings
    // cannot leak them into the next one.
    void init() { set_timings(preset_timings(TimingPreset::scan_fast)); }

    void the_window_opens_as_the_customer_knows_it() {
        SimHost host(timings());  // keeps the timings set before it
        // Building the App does not show it; title, size, texts and colours are all read from the
        // window before the scan has run.
        App app(QStringLiteral("customer"));  // not shown yet: the scan has not run
        QCOMPARE(app.windowTitle(), QStringLiteral("Orvi Firmware Updater"));
        // 640 x 700, unless the fonts of this desktop need more height to show every text (Noto's line
        // height does): then exactly as much as the layout needs, never a clipped text.
        QCOMPARE(app.width(), 640);
        // The height may pass 700 only when the layout needs it: a layout asking 730 pixels at
        // width 640 justifies a 730-pixel window, one asking 690 fails the check below.
        QVERIFY(app.height() >= 700);
        if (app.height() > 700) {
            QLayout* layout = app.layout();
            layout->activate();
            // activate() first brings the layout's figures up to date; a layout whose height
            // depends on width is asked at exactly 640 pixels, otherwise its plain size hint is
            // used.
            const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(640)
                                                           : layout->totalSizeHint().height();
            QVERIFY2(needed > 700, "the window grew although its content fits in 700 pixels");
        }
        // Equal minimum and maximum sizes mean the window cannot be resized in either direction.
        QCOMPARE(app.minimumSize(), app.maximumSize());  // not resizable
        // Floors below which the fixed size must never be set, whatever the fonts.
        QVERIFY(app.minimumWidth() >= 580 && app.minimumHeight() >= 620);

        const QStringList texts = label_texts(&app);
        // Each entry must match a whole label text: the version line follows EXPECTED_FW_VERSION,
        // and the cable bullet must keep its line break and five-space indent.
        for (const QString& expected : {
                 QStringLiteral("Orvi Box Firmware Update"),
                 QStringLiteral("KT-7200  ·  Firmware v%1").arg(EXPECTED_FW_VERSION),
                 QStringLiteral("Before you begin, make sure:"),
                 QStringLiteral("•  The Orvi box is powered on (power adapter connected)"),
                 QStringLiteral("•  The Blue Orvi USB cable is connected from the\n     box USB-CNTRL port to this computer"),
                 QStringLiteral("•  Only one Orvi box is connected to this computer"),
                 QStringLiteral("⏳  Scanning for device..."),
                 QStringLiteral("Progress"),
                 QStringLiteral("Check Current Firmware"), QStringLiteral("Prepare for Update"),
                 QStringLiteral("Verify Update Mode"), QStringLiteral("Program Firmware"),
                 QStringLiteral("Reset Device"), QStringLiteral("Wait for Reboot"),
                 QStringLiteral("Confirm New Firmware"),
             }) {
            QVERIFY2(texts.contains(expected), qPrintable(expected));
        }
        // static_cast does no runtime check; it relies on the App built with "customer" holding a
        // CustomerFace.
        auto* face = static_cast<CustomerFace*>(app.face());
        QCOMPARE(face->run_button()->text(), START_UPDATE);
        // Before the scan has found a box neither button can be pressed, and no status text or
        // running progress is shown.
        QVERIFY(!face->run_button()->isEnabled());
        QCOMPARE(face->abort_button()->text(), ABORT);
        QVERIFY(!face->abort_button()->isEnabled());
        QCOMPARE(face->main_text(), QString());
        QCOMPARE(face->sub_text(), QString());
        QVERIFY(!face->progress_running());
        // Palette colours are strings; wrapping them in QColor compares the colour values, so
        // letter case in a hex string cannot make the check fail.
        QCOMPARE(text_color(app.findChild<QLabel*>(QStringLiteral("_device_status_lbl"))), QColor(palette::WARNING));
        QCOMPARE(text_color(app.findChild<QLabel*>(QStringLiteral("title"))), QColor(palette::TEXT));
        QCOMPARE(text_color(app.findChild<QLabel*>(QStringLiteral("version_line"))), QColor(palette::TEXT_DIM));

        // As drawn: the accent bar on top, the window, the panels and the two buttons.
        auto* bar = app.findChild<QWidget*>(QStringLiteral("accent_bar"));
        // The accent bar is a 4-pixel strip as wide as the whole window.
        QCOMPARE(bar->height(), 4);
        QCOMPARE(bar->width(), app.width());
        QCOMPARE(drawn_color(bar, 0.5), QColor(palette::ACCENT));
        QCOMPARE(drawn_color(&app, 0.01, 0.5), QColor(palette::BG));
        QCOMPARE(drawn_color(app.findChild<QWidget*>(QStringLiteral("_instr_frame")), 0.01), QColor(palette::BG2));
        QCOMPARE(drawn_color(app.findChild<QWidget*>(QStringLiteral("_device_frame")), 0.01), QColor(palette::BG2));
        // These read painted colours rather than text colours, so they check backgrounds: START
        // UPDATE in the accent colour, ABORT in the third background shade.
        QCOMPARE(drawn_color(face->run_button()), QColor(palette::ACCENT));
        QCOMPARE(drawn_color(face->abort_button()), QColor(palette::BG3));
    }

    // One row per step state and what its badge and result field must look like.
    void a_checklist_row_looks_like_its_state_data() {
        QTest::addColumn<StepState>("state");
        QTest::addColumn<QString>("badge_text");
        QTest::addColumn<QString>("badge_background");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("result_color");
        QTest::newRow("idle") << StepState::idle << palette::TEXT_DIM << palette::BG3 << QString() << palette::TEXT_DIM;
        QTest::newRow("active") << StepState::active << palette::DARK << palette::ACCENT2 << QStringLiteral("⏳ Running")
                                << palette::ACCENT2;
        QTest::newRow("done") << StepState::done << palette::DARK << palette::SUCCESS << QStringLiteral("✔  Pass")
                              << palette::SUCCESS;
        QTest::newRow("error") << StepState::error << palette::WHITE << palette::ERR << QStringLiteral("✘  Fail")
                               << palette::ERR;
        // 42 is a StepState no enumerator names; the row expects the idle look for it, a dim badge
        // on BG3 and no result text.
        QTest::newRow("unknown") << static_cast<StepState>(42) << palette::TEXT_DIM << palette::BG3 << QString()
                                 << palette::TEXT_DIM;
    }

    void a_checklist_row_looks_like_its_state() {
        QFETCH(StepState, state);
        QFETCH(QString, badge_text);
        QFETCH(QString, badge_background);
        QFETCH(QString, result);
        QFETCH(QString, result_color);
        SimHost host(timings());  // keeps the timings set before it
        CustomerWindow w;
        // Seven rows, one for each step named in the opening test.
        for (int row = 0; row < 7; ++row) {
            w.face()->set_step(row, StepState::done);  // a different look first, so every row must change
            w.app->set_step(row, state);               // as the engine calls it: posted
        }
        // The App's set_step calls are posted, so events are processed before any row is read; the
        // face's direct calls above took effect at once, which is why every row has to change to
        // pass.
        QCoreApplication::processEvents();
        for (int row = 0; row < 7; ++row) {
            auto* badge = w.app->findChild<QLabel*>(QStringLiteral("step_badge_%1").arg(row));
            auto* name = w.app->findChild<QLabel*>(QStringLiteral("step_name_%1").arg(row));
            auto* field = w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row));
            // Badges show 1 to 7, one more than the row index, in every state, and the step name
            // stays dim whatever the state.
            QCOMPARE(badge->text(), QString::number(row + 1));
            QCOMPARE(text_color(badge), QColor(badge_text));
            QCOMPARE(drawn_color(badge, 0.05, 0.1), QColor(badge_background));
            QCOMPARE(field->text(), result);
            QCOMPARE(text_color(field), QColor(result_color));
            QCOMPARE(text_color(name), QColor(palette::TEXT_DIM));
        }
    }

    // The three set_step calls and reset_steps are all posted and are handled in order by the one
    // processEvents call, so the reset, being last, wins over done, error and active.
    void reset_steps_returns_every_row_to_idle() {
        SimHost host(timings());  // keeps the timings set before it
        CustomerWindow w;
        w.app->set_step(0, StepState::done);
        w.app->set_step(1, StepState::error);
        w.app->set_step(2, StepState::active);
        w.app->reset_steps();
        QCoreApplication::processEvents();
        for (int row = 0; row < 7; ++row) {
            auto* badge = w.app->findChild<QLabel*>(QStringLiteral("step_badge_%1").arg(row));
            QCOMPARE(w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text(), QString());
            QCOMPARE(drawn_color(badge, 0.05, 0.1), QColor(palette::BG3));
        }
    }

    void a_session_under_way_shows_its_progress() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        CustomerWindow w;
        start_session_view(w);
        QCOMPARE(w.face()->main_text(), QStringLiteral("Updating firmware…"));
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(palette::ACCENT2));
        QCOMPARE(w.face()->sub_text(), QStringLiteral("Running..."));
        QVERIFY(!w.child<QWidget>("_instr_frame")->isVisible());
        QVERIFY(w.child<QWidget>("_device_frame")->isVisible());
        // The session view shows running progress, hides the instructions and leaves ABORT as the
        // only enabled button.
        QVERIFY(w.face()->progress_running());
        QVERIFY(!w.run_btn()->isEnabled());
        QVERIFY(w.abort_btn()->isEnabled());

        // The engine's status messages appear under the main text, in the order posted.
        w.app->set_status(QStringLiteral("Reading current firmware version..."));
        w.app->show_status_kind(StatusKind::installing_driver);
        QCoreApplication::processEvents();
        QCOMPARE(w.face()->main_text(), QStringLiteral("Installing USB driver…"));
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(palette::WARNING));
        QCOMPARE(w.face()->sub_text(),
                 QStringLiteral("Windows may ask for administrator permission. Please click Yes if prompted."));
        // A status posted during the driver install replaces only the sub and status texts; the
        // main text stays on the installing message.
        w.app->set_status(QStringLiteral("Waiting for DFU device..."));
        QCoreApplication::processEvents();
        QCOMPARE(w.face()->sub_text(), QStringLiteral("Waiting for DFU device..."));
        QCOMPARE(w.face()->status_text(), QStringLiteral("Waiting for DFU device..."));
        QCOMPARE(w.face()->main_text(), QStringLiteral("Installing USB driver…"));
        // driver_installed brings back the updating text and colour and clears the sub text.
        w.app->show_status_kind(StatusKind::driver_installed);
        QCoreApplication::processEvents();
        QCOMPARE(w.face()->main_text(), QStringLiteral("Updating firmware…"));
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(palette::ACCENT2));
        QCOMPARE(w.face()->sub_text(), QString());
    }

    void the_outcome_tells_the_customer_what_to_do_data() {
        QTest::addColumn<SessionOutcome>("result");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("sub");
        // The instruction every passing row expects under the main text.
        const QString power_cycle = QStringLiteral(
            "Unplug the Orvi box's power adapter, wait 10 seconds, plug it back in, then test the box with the Orvi App.");
        QTest::newRow("pass, version read")
            << outcome(true, QStringLiteral("0.319"), false) << QStringLiteral("✔  Firmware v0.319 successfully installed.")
            << palette::SUCCESS << power_cycle;
        QTest::newRow("pass, other version")
            << outcome(true, QStringLiteral("0.320"), false) << QStringLiteral("✔  Firmware v0.320 successfully installed.")
            << palette::SUCCESS << power_cycle;
        // Without a confirmed version the pass text names no version.
        QTest::newRow("pass, version not confirmed")
            << outcome(true, std::nullopt, false) << QStringLiteral("✔  Firmware update complete!") << palette::SUCCESS
            << power_cycle;
        QTest::newRow("graceful abort")
            << outcome(false, std::nullopt, true) << QStringLiteral("✘  Aborted.") << palette::ERR
            << QStringLiteral("Please disconnect and reconnect power to the Orvi box, then click START NEW UPDATE.");
        // With the abort flag set the row expects the abort texts, even though a failure message
        // pair is given.
        QTest::newRow("graceful abort after a legacy verdict")
            << outcome(false, std::nullopt, true, std::pair{QStringLiteral("This Orvi box cannot be updated"), QStringLiteral("x")})
            << QStringLiteral("✘  Aborted.") << palette::ERR
            << QStringLiteral("Please disconnect and reconnect power to the Orvi box, then click START NEW UPDATE.");
        QTest::newRow("legacy box")
            << outcome(false, std::nullopt, false,
                       std::pair{QStringLiteral("This Orvi box cannot be updated"),
                                 QStringLiteral("Detected KT-7100 (firmware v0.250). This older hardware uses a different "
                                                "update procedure. Please contact Norlem Customer Support.")})
            << QStringLiteral("This Orvi box cannot be updated") << palette::WARNING
            << QStringLiteral("Detected KT-7100 (firmware v0.250). This older hardware uses a different update procedure. "
                              "Please contact Norlem Customer Support.");
        // An immediate abort (outside steps 2 to 4) ends as a failure, not as "Aborted.".
        QTest::newRow("failure or immediate abort")
            << outcome(false, std::nullopt, false) << QStringLiteral("✘  Update failed.") << palette::ERR << QString();
        // A version read does not make a failure pass: ok is false, so the failure text is
        // expected.
        QTest::newRow("failure after a version was read")
            << outcome(false, QStringLiteral("0.319"), false) << QStringLiteral("✘  Update failed.") << palette::ERR << QString();
    }

    void the_outcome_tells_the_customer_what_to_do() {
        QFETCH(SessionOutcome, result);
        QFETCH(QString, main);
        QFETCH(QString, color);
        QFETCH(QString, sub);
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        // An empty sub in the data stands for the contact-support text, built here because it
        // needs the running test's log file path in native separators.
        if (sub.isEmpty()) {
            sub = QStringLiteral("Please contact %1 and send the log file:\n%2")
                      .arg(SUPPORT_EMAIL, QDir::toNativeSeparators(log_file()));
        }
        CustomerWindow w;
        start_session_view(w);
        // A countdown caption is put on ABORT first, so the outcome has to bring back the plain
        // ABORT caption.
        w.app->set_abort_text(QStringLiteral("FINISHING — DO NOT POWER OFF  (12s)"));
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        w.app->show_outcome(result);
        // The spy is made before show_outcome so the signal cannot be missed; the wait returns
        // once outcome_shown is emitted or after 10 seconds.
        QVERIFY(shown.wait(10000));

        QCOMPARE(w.face()->main_text(), main);
        QCOMPARE(text_color(w.child("_cstatus_lbl")), QColor(color));
        QCOMPARE(w.face()->sub_text(), sub);
        QCOMPARE(text_color(w.child("_csub_lbl")), QColor(palette::TEXT_DIM));
        QVERIFY(!w.face()->progress_running());
        QVERIFY(!w.abort_btn()->isEnabled());
        QCOMPARE(w.abort_btn()->text(), ABORT);
        QCOMPARE(w.run_btn()->text(), START_NEW_UPDATE);
        QVERIFY(w.run_btn()->isEnabled());
        // The run button's next press now takes the start-new path rather than a plain start.
        QVERIFY(w.face()->start_runs_start_new());
        QVERIFY(!w.face()->scan_pending());  // the next scan waits for START NEW UPDATE
    }

    void start_new_update_begins_the_next_unit_from_a_clean_slate_data() {
        QTest::addColumn<bool>("box_connected");
        QTest::newRow("box still connected") << true;
        QTest::newRow("nothing connected") << false;
    }

    void start_new_update_begins_the_next_unit_from_a_clean_slate() {
        QFETCH(bool, box_connected);
        SimHost host(timings());  // keeps the timings set before it
        if (box_connected) host.world->addBox();
        CustomerWindow w;
        start_session_view(w);
        for (int row = 0; row < 4; ++row) w.face()->set_step(row, StepState::done);
        w.face()->set_step(4, StepState::error);
        auto session = w.app->session();
        // The session is left in an aborted state at the reset step; after the click both abort
        // flags must read false and the active step must be 0.
        session->set_abort_state_for_testing(Step::reset, true, true);
        w.app->show_outcome(outcome(false, std::nullopt, true));
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        QVERIFY(shown.wait(10000));
        w.now = 500.0;  // long after the first scan: the one-minute timeline must start over

        QTest::mouseClick(w.run_btn(), Qt::LeftButton);

        // Checked right after the click with no waiting, so the clean slate is in place when the
        // click returns.
        QVERIFY(!session->abort_requested() && !session->graceful_abort_requested());
        QCOMPARE(step_number(session->active_step()), 0);
        QCOMPARE(w.run_btn()->text(), START_UPDATE);
        QVERIFY(!w.face()->start_runs_start_new());
        QVERIFY(w.child<QWidget>("_instr_frame")->isVisible());
        // The instruction panel is shown again above the device panel, with no overlap.
        QVERIFY(w.child<QWidget>("_instr_frame")->geometry().bottom() < w.child<QWidget>("_device_frame")->geometry().top());
        for (int row = 0; row < 7; ++row) {
            QCOMPARE(w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text(), QString());
        }
        if (box_connected) {
            // With the box still connected the fresh scan has already found it on COM7, and the
            // window is ready to start.
            QCOMPARE(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"));
            QCOMPARE(w.face()->device_port(), QStringLiteral("COM7"));
            QVERIFY(w.run_btn()->isEnabled());
            QCOMPARE(w.face()->main_text(), QStringLiteral("Ready to update."));
        } else {
            const QStringList history = w.status_history();
            // The last two history entries must both be the scanning screen, so the new scan began
            // from the scanning state.
            QCOMPARE(history.mid(history.size() - 2),
                     QStringList({QStringLiteral("⏳  Scanning for Orvi box...|Please wait."),
                                  QStringLiteral("⏳  Scanning for Orvi box...|Please wait.")}));
            QVERIFY(w.face()->scan_pending());
            QVERIFY(w.face()->device_port().isEmpty());
            QVERIFY(!w.run_btn()->isEnabled());
            QCOMPARE(w.face()->main_text(), QString());
            QCOMPARE(w.face()->sub_text(), QString());
            // Fake time moves from 500 to 510 seconds; the no-box text is then expected within 30
            // seconds of real waiting.
            w.now = 510.0;
            QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("⚠  No Orvi box detected"), 30000);
        }
    }

    void the_log_folder_line_can_be_copied_but_not_edited() {
        SimHost host(timings());  // keeps the timings set before it
        CustomerWindow w;
        auto* line = w.app->findChild<QLineEdit*>(QStringLiteral("log_folder_line"));
        const QString expected = QStringLiteral("Activity log folder: %1").arg(QDir::toNativeSeparators(log_dir()));
        QCOMPARE(line->text(), expected);
        QVERIFY(line->isReadOnly());
        QCOMPARE(text_color(line), QColor(palette::TEXT_DIM));
        // Typing and Backspace into the read-only line must change nothing, yet select-all and
        // copy still put the whole text on the clipboard.
        line->setFocus();
        QTest::keyClicks(line, QStringLiteral("typed"));
        QTest::keyClick(line, Qt::Key_Backspace);
        QCOMPARE(line->text(), expected);
        line->selectAll();
        line->copy();
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    void open_log_folder_creates_the_missing_folder() {
        SimHost host(timings());  // keeps the timings set before it
        // A log folder under the simulated root that does not exist yet, so only the button can
        // create it.
        set_log_dir(QDir(host.root()).filePath(QStringLiteral("Norlem/OrviUpdater/logs")));
        CustomerWindow w;
        QVERIFY(!QDir(log_dir()).exists());
        QTest::mouseClick(w.app->findChild<QPushButton*>(QStringLiteral("open_log_btn")), Qt::LeftButton);
        QVERIFY(QDir(log_dir()).exists());
    }

    void every_button_is_reached_and_pressed_from_the_keyboard() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxOptions legacy;  // a session that ends quickly, at step 1
        legacy.behaviour = sim::BoxBehaviour::LegacyVersion;
        host.world->addBox(legacy);
        CustomerWindow w;
        QVERIFY(QTest::qWaitForWindowActive(w.app.get()));
        // Every button must accept Tab focus and have an accessible name; the button's text in the
        // message says which one failed.
        for (QPushButton* button : w.app->findChildren<QPushButton*>()) {
            QVERIFY2(button->focusPolicy() & Qt::TabFocus, qPrintable(button->text()));
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->text()));
        }

        // Space on START UPDATE: the focus moves on to ABORT, the one action left during a session.
        QVERIFY(focus_by_tab(w, w.run_btn()));
        // Space presses the focused button, the same as a click.
        QTest::keyClick(w.run_btn(), Qt::Key_Space);
        QVERIFY(w.app->session()->running());
        QCOMPARE(QApplication::focusWidget(), w.abort_btn());
        QVERIFY(w.app->session()->wait_for_worker(60000));  // the session runs on; this test only looks at keys
        QSignalSpy finished(w.app.get(), &App::outcome_shown);
        // The outcome may already have been shown while waiting for the worker, so a count above
        // zero passes without a second wait.
        QVERIFY(finished.count() > 0 || finished.wait(60000));

        // During a session: Tab reaches ABORT, Space presses it.
        start_session_view(w);
        QVERIFY(focus_by_tab(w, w.abort_btn()));
        QTest::keyClick(w.abort_btn(), Qt::Key_Space);
        QVERIFY(w.app->session()->abort_requested());
        // Pressing ABORT by key asks the session to abort and shows the aborting text at once.
        QCOMPARE(w.face()->sub_text(), QStringLiteral("Aborting..."));

        // After it: Tab reaches START NEW UPDATE, Space presses it.
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        w.app->show_outcome(outcome(false, std::nullopt, false));
        QVERIFY(shown.wait(10000));
        QCOMPARE(QApplication::focusWidget(), w.run_btn());  // START NEW UPDATE takes the focus
        // The run button already has the focus, so focus_by_tab returns true without pressing Tab.
        QVERIFY(focus_by_tab(w, w.run_btn()));
        QTest::keyClick(w.run_btn(), Qt::Key_Space);
        // Space on START NEW UPDATE returns the caption to START UPDATE and clears the abort
        // request.
        QCOMPARE(w.run_btn()->text(), START_UPDATE);
        QVERIFY(!w.app->session()->abort_requested());

        // The log folder button too.
        QVERIFY(focus_by_tab(w, w.app->findChild<QPushButton*>(QStringLiteral("open_log_btn"))));
    }

private:
    // Presses Tab until `target` has the focus; false if it is never reached.
    static bool focus_by_tab(CustomerWindow& w, QWidget* target) {
        // The bound of 20 presses stops the loop when target never takes focus, and false is
        // returned; each press goes to the focused widget, or to the window when nothing has
        // focus.
        for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i) {
            QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : w.app.get();
            QTest::keyClick(from, Qt::Key_Tab);
        }
        return QApplication::focusWidget() == target;
    }
};

// With the widgets module QTEST_MAIN creates the QApplication the window needs and runs every
// private slot as a test, data rows included.
QTEST_MAIN(TestCustomerWindow)
#include "test_customer_window.moc"
