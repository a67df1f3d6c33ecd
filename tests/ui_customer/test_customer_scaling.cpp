// The customer window with larger text: at 150 % display scaling (run with QT_SCALE_FACTOR=1.5) and with
// fonts half as large again as the window's pixels (QT_ENABLE_HIGHDPI_SCALING=0 with QT_FONT_DPI=144).
// In every state the window shows each text in full: nothing clipped, nothing outside the window.
#include "customer_fixture.h"

#include "host/palette.h"

#include <QLayout>
#include <QLineEdit>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// Why a visible widget is cut off, or an empty text when it is not.
QString clipping(const App& app) {
    // Each fault found becomes one line; an empty result means every visible widget fits, and the
    // caller takes that as a pass for the state.
    QStringList faults;
    const QRect window = app.rect();
    for (QWidget* widget : app.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show along with the window, so hidden widgets
        // are skipped whether or not the window is on screen; the accent bar is exempt by name.
        if (!widget->isVisibleTo(&app) || widget->objectName() == QLatin1String("accent_bar")) continue;
        // The widget's top-left is mapped into window coordinates, so its rectangle can be
        // compared with the window's rect, which starts at 0,0.
        const QRect at(widget->mapTo(&app, QPoint(0, 0)), widget->size());
        // Unnamed widgets are reported by class name, so a fault line still says what kind of
        // widget it was.
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                             : widget->objectName();
        if (!window.contains(at)) faults << QStringLiteral("%1 outside the window").arg(name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // An empty label is not size-checked, but its position was already checked above.
            if (label->text().isEmpty()) continue;
            // A wrapped label keeps the width its layout gives it and grows downward, so it needs
            // the height for that width; an unwrapped one needs its hint's height.
            const int needed_height = label->wordWrap() ? label->heightForWidth(label->width())
                                                        : label->sizeHint().height();
            if (label->height() < needed_height) {
                faults << QStringLiteral("'%1' %2 px high, needs %3").arg(label->text()).arg(label->height()).arg(needed_height);
            }
            // Only unwrapped labels are checked for width, since a wrapped label turns extra width
            // into height, which the check above covers.
            if (!label->wordWrap() && label->width() < label->sizeHint().width()) {
                faults << QStringLiteral("'%1' %2 px wide, needs %3").arg(label->text()).arg(label->width()).arg(label->sizeHint().width());
            }
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (button->width() < button->sizeHint().width() || button->height() < button->sizeHint().height()) {
                faults << QStringLiteral("button '%1' smaller than its text").arg(button->text());
            }
        }
    }
    return faults.join(QLatin1Char('\n'));
}

// Processes pending events, forces both layouts to compute their geometry now, then processes
// events again so the resize and move events that the activation posts are delivered before any
// widget is measured.
void settle(CustomerWindow& w) {
    QCoreApplication::processEvents();
    w.app->layout()->activate();
    w.face()->layout()->activate();
    QCoreApplication::processEvents();
}

// Only the customer failure message is set, so show_outcome shows these two texts and every other
// field keeps its default.
SessionOutcome failed_with(const QString& main, const QString& sub) {
    SessionOutcome o;
    o.customer_fail_msg = std::pair{main, sub};
    return o;
}

}  // namespace

class TestCustomerScaling : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { set_timings(preset_timings(TimingPreset::scan_fast)); }

    void every_text_is_shown_in_full_in_every_state() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox();
        CustomerWindow w;
        // The size is taken once; every later state must fit into exactly this window.
        const QSize size = w.app->size();
        QVERIFY(size.width() >= 640 && size.height() >= 700);
        // Equal minimum and maximum sizes make the window fixed, so larger text cannot be solved
        // by the window growing.
        QCOMPARE(w.app->minimumSize(), w.app->maximumSize());

        QStringList faults;
        // Faults are gathered per state rather than failing at the first, so one run reports every
        // state that clips.
        auto check = [&](const QString& state) {
            settle(w);
            QCOMPARE(w.app->size(), size);  // the window never changes size by itself
            const QString found = clipping(*w.app);
            if (!found.isEmpty()) faults << state + QStringLiteral(":\n") + found;
        };
        check(QStringLiteral("ready"));

        w.face()->set_device_status(QStringLiteral("⚠  Still not detected"),
                                     QStringLiteral("Try unplugging the USB cable from this computer,\n"
                                                    "waiting 5 seconds, then plugging it back in."));
        check(QStringLiteral("advice"));

        // Two ports bring up the selector that several boxes need.
        w.face()->show_port_selector({{QStringLiteral("COM7"), {}}, {QStringLiteral("COM12"), {}}});
        check(QStringLiteral("several boxes"));

        w.face()->reset_steps();
        w.face()->session_started();
        w.face()->set_step(0, StepState::done);
        w.face()->set_step(1, StepState::active);
        // The countdown text is the longest the abort button carries.
        w.app->set_abort_text(QStringLiteral("FINISHING — DO NOT POWER OFF  (220s)"));
        w.face()->set_customer_sub(QStringLiteral("Please wait — do not remove power. Up to 220s remaining."));
        check(QStringLiteral("updating, graceful abort countdown"));

        // One spy serves both outcomes: each wait returns on the next emission after it starts.
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        w.app->show_outcome(failed_with(
            QStringLiteral("This Orvi box cannot be updated"),
            QStringLiteral("Detected KT-7100 (firmware v0.250). This older hardware uses a different update "
                           "procedure. Please contact Norlem Customer Support.")));
        QVERIFY(shown.wait(10000));
        check(QStringLiteral("legacy box"));

        // A default outcome has no customer message, so the window's own failure texts are shown.
        w.app->show_outcome(SessionOutcome{});
        QVERIFY(shown.wait(10000));
        check(QStringLiteral("failure"));

        w.face()->start_new();
        check(QStringLiteral("start new update"));
        // All states' faults are reported together, separated by blank lines.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n\n"))));
    }
};

QTEST_MAIN(TestCustomerScaling)
#include "test_customer_scaling.moc"
