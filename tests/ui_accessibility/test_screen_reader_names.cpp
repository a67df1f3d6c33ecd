// What a screen reader (Narrator, NVDA) reads: the accessible name Qt hands to the platform. Each outcome
// text, the abort button's warning while it counts down and the developer window's step states must reach
// it, in both windows.
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "ui/app.h"
#include "ui/customer_window.h"
#include "ui/developer_window.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace orvi;

// Checks that what a screen reader gets as a widget's accessible name matches the text on screen,
// in both the customer and developer windows. init installs a SimPlatform on an empty temporary
// folder, so there are no ports or tools, sets a separate log folder and shortens the scan and
// abort ticks; cleanup puts the default timings back. Each test builds an App and drives it
// through show_outcome, count_down or set_step, then compares the label's or button's text with
// the name that spoken_name reads. The two metatype declarations let SessionOutcome and StepState
// serve as QTest data columns.
Q_DECLARE_METATYPE(orvi::SessionOutcome)
Q_DECLARE_METATYPE(orvi::StepState)

namespace {

// A widget with no accessible interface yields a placeholder string instead of an empty one, so a
// failed comparison prints a readable cause rather than two blank names.
QString spoken_name(QObject* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

// The flags choose the row's case: (true, false) is a pass, (false, true) a graceful abort and
// (false, false) a failure. A version is given only to pass rows, where the customer text names
// it.
SessionOutcome outcome(bool ok, bool aborted, std::optional<QString> version = std::nullopt) {
    SessionOutcome o;
    o.ok = ok;
    o.aborted = aborted;
    o.fw_version = std::move(version);
    return o;
}

}  // namespace

class TestScreenReaderNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row. The two temporary folders are members,
    // so all rows share them.
    void init() {
        QVERIFY(sim_dir_.isValid() && logs_.isValid());
        set_platform(std::make_unique<SimPlatform>(sim_dir_.path()));  // no ports, no tools
        set_log_dir(logs_.path());
        Timings t;
        t.scan_interval_ms = 40;
        t.abort_tick_ms = 20;
        set_timings(t);
    }
    // Runs after every row, so the longer abort tick set by the countdown test does not reach
    // later rows.
    void cleanup() { set_timings(Timings{}); }

    void developer_outcome_is_read_out_data() {
        QTest::addColumn<SessionOutcome>("result");
        QTest::addColumn<QString>("status");
        QTest::newRow("pass") << outcome(true, false, QStringLiteral("0.319")) << "✔  Complete";
        QTest::newRow("graceful abort") << outcome(false, true) << "✘  Aborted";
        QTest::newRow("failure") << outcome(false, false) << "✘  Failed / Aborted";
    }
    void developer_outcome_is_read_out() {
        QFETCH(SessionOutcome, result);
        QFETCH(QString, status);
        App app(QStringLiteral("developer"));
        app.show();
        auto* status_label = app.findChild<QLabel*>(QStringLiteral("status_var"));
        QVERIFY(status_label);
        // Before any session the status label's name is already the idle text, which shows the
        // name is set from the start and not only after an outcome.
        QCOMPARE(spoken_name(status_label), QStringLiteral("Ready."));
        QSignalSpy shown(&app, &App::outcome_shown);
        app.show_outcome(result);
        // Names are read only after outcome_shown has fired, waiting up to 10 s for it.
        QVERIFY(shown.wait(10000));
        QCOMPARE(status_label->text(), status);
        QCOMPARE(spoken_name(status_label), status);
        QCOMPARE(spoken_name(app.face()->abort_button()), QStringLiteral("Abort update"));
    }

    void customer_outcome_is_read_out_data() {
        QTest::addColumn<SessionOutcome>("result");
        QTest::addColumn<QString>("main");
        QTest::newRow("pass with version")
            << outcome(true, false, QStringLiteral("0.319")) << "✔  Firmware v0.319 successfully installed.";
        QTest::newRow("pass without version") << outcome(true, false) << "✔  Firmware update complete!";
        QTest::newRow("graceful abort") << outcome(false, true) << "✘  Aborted.";
        QTest::newRow("failure") << outcome(false, false) << "✘  Update failed.";
        // With customer_fail_msg set, the main text is the pair's first string; the second string
        // is not expected in the main text.
        SessionOutcome legacy = outcome(false, false);
        legacy.customer_fail_msg = std::pair{QStringLiteral("This Orvi box cannot be updated"), QStringLiteral("KT-7100")};
        QTest::newRow("box refused") << legacy << "This Orvi box cannot be updated";
    }
    void customer_outcome_is_read_out() {
        QFETCH(SessionOutcome, result);
        QFETCH(QString, main);
        App app(QStringLiteral("customer"));
        app.show();
        auto* face = static_cast<CustomerFace*>(app.face());
        QSignalSpy shown(&app, &App::outcome_shown);
        app.show_outcome(result);
        QVERIFY(shown.wait(10000));
        QCOMPARE(face->main_text(), main);
        QCOMPARE(spoken_name(app.findChild<QLabel*>(QStringLiteral("_cstatus_lbl"))), main);
        QCOMPARE(spoken_name(app.findChild<QLabel*>(QStringLiteral("_csub_lbl"))), face->sub_text());
        QCOMPARE(spoken_name(face->abort_button()), QStringLiteral("Abort update"));
        QCOMPARE(spoken_name(face->run_button()), QStringLiteral("Start new update"));
        // The window's probe is allowed to finish, for up to 10 s, before the App is destroyed at
        // the end of the row.
        face->wait_for_probe(10000);
    }

    void the_countdown_warning_is_read_out_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("customer") << "customer";
        QTest::newRow("developer") << "developer";
    }
    void the_countdown_warning_is_read_out() {
        QFETCH(QString, mode);
        Timings t = timings();
        t.abort_tick_ms = 400;  // slow enough that each second's text can be seen
        set_timings(t);
        App app(mode);
        app.show();
        QPushButton* abort = app.face()->abort_button();
        QCOMPARE(spoken_name(abort), QStringLiteral("Abort update"));
        // The name must follow the button text at once for 40 s, then reach 39 s on the abort
        // ticks alone, without any further call from the test.
        app.controller().count_down(40);
        QCOMPARE(abort->text(), QStringLiteral("FINISHING — DO NOT POWER OFF  (40s)"));
        QCOMPARE(spoken_name(abort), QStringLiteral("FINISHING — DO NOT POWER OFF  (40s)"));
        QTRY_COMPARE_WITH_TIMEOUT(spoken_name(abort), QStringLiteral("FINISHING — DO NOT POWER OFF  (39s)"), 10000);

        QSignalSpy shown(&app, &App::outcome_shown);
        app.show_outcome(outcome(false, true));
        QVERIFY(shown.wait(10000));
        // Once the abort outcome is shown, the button returns to its normal name.
        QCOMPARE(spoken_name(abort), QStringLiteral("Abort update"));
        if (mode == QLatin1String("customer")) static_cast<CustomerFace*>(app.face())->wait_for_probe(10000);
    }

    void developer_steps_say_their_state_data() {
        QTest::addColumn<StepState>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("idle") << StepState::idle << "Step 4: Program, not started";
        QTest::newRow("active") << StepState::active << "Step 4: Program, running";
        QTest::newRow("done") << StepState::done << "Step 4: Program, passed";
        QTest::newRow("error") << StepState::error << "Step 4: Program, failed";
    }
    void developer_steps_say_their_state() {
        QFETCH(StepState, state);
        QFETCH(QString, name);
        App app(QStringLiteral("developer"));
        app.show();
        // The label names are zero-based: "step_3" is the label read as "Step 4", and set_step(3,
        // …) addresses that same label.
        auto* step = app.findChild<QLabel*>(QStringLiteral("step_3"));
        QVERIFY(step);
        QCOMPARE(spoken_name(step), QStringLiteral("Step 4: Program, not started"));
        app.face()->set_step(3, state);
        QCOMPARE(spoken_name(step), name);
    }

private:
    QTemporaryDir sim_dir_;
    QTemporaryDir logs_;
};

QTEST_MAIN(TestScreenReaderNames)
#include "test_screen_reader_names.moc"
