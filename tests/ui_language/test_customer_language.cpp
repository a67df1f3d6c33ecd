// The customer window in every language it speaks, walked through its states against the emulated box:
// the scan's advice over one minute, probing, one box, two boxes, a whole update with each step active and
// the USB driver installed, PASS, the legacy box, a failed programming with the support file saved from it,
// the repair offer that follows, a graceful abort with its countdown, and the error box of a start that
// cannot begin.
//   pseudo: a translator that wraps every text in ⟦…⟧; every visible text must carry the markers, apart
//           from the data in it (versions, ports, paths, the support address). A text that bypasses the
//           translation shows up here.
//   en, de, fr: the real translations; every label's text fits its geometry at the window's fixed size
//           (measured with the label's font and wrapping), and nothing leaves its panel or the window.
// Each row is its own ctest test (test_customer_language_<row>).
#include "ui_customer/customer_fixture.h"

#include "control/support_file.h"
#include "host/config.h"
#include "dfu/programmer.h"
#include "session/device_scan.h"
#include "step/step_table.h"
#include "ui/customer_texts.h"
#include "ui/language.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <set>

using namespace orvi;
using namespace orvi::test;

namespace {

const QString OPEN = QStringLiteral("⟦");
const QString CLOSE = QStringLiteral("⟧");

// Every text asked of it comes back wrapped in the markers.
class MarkingTranslator final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        Q_UNUSED(context) Q_UNUSED(disambiguation) Q_UNUSED(n)
        if (!source || !*source) return {};
        return OPEN + QString::fromUtf8(source) + CLOSE;
    }
    bool isEmpty() const override { return false; }
};

// What is left of a text once its marked parts and its data are taken out.
QString unmarked_rest(QString text, const QStringList& data) {
    static const QRegularExpression innermost(QStringLiteral("⟦[^⟦⟧]*⟧"));
    for (int i = 0; i < 10 && text.contains(innermost); ++i) text.replace(innermost, QStringLiteral(" "));
    for (const QString& value : data) {
        if (!value.isEmpty()) text.replace(value, QStringLiteral(" "));
    }
    // Numbers, versions, ports and paths: any word with a digit, a slash or a backslash in it.
    static const QRegularExpression data_word(QStringLiteral("\\S*[0-9/\\\\]\\S*"));
    text.replace(data_word, QStringLiteral(" "));
    return text;
}

bool has_words(const QString& text) {
    for (const QChar c : text) {
        if (c.isLetter()) return true;
    }
    return false;
}

// Every layout of the window redone now, parents first (texts changed since the last pass).
void settle_layouts(QWidget* window) {
    for (int pass = 0; pass < 2; ++pass) {
        if (window->layout()) window->layout()->activate();
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->layout()) widget->layout()->activate();
        }
    }
}

// Why a visible label's text does not fit its geometry, measured with its font and wrapping.
QString label_misfit(QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty()) return {};
    const QRect room = label->contentsRect();
    const QFontMetrics fm(label->font());
    constexpr int BIG = 100000;
    const int flags = label->alignment().toInt() | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = fm.boundingRect(QRect(0, 0, label->wordWrap() ? room.width() : BIG, BIG), flags, text);
    if (needed.width() > room.width() || needed.height() > room.height()) {
        return QStringLiteral("label %1 '%2' needs %3x%4 px, has %5x%6")
            .arg(label->objectName(), text)
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    }
    return {};
}

struct Walk {
    QString lang;
    QStringList faults;
    QStringList data;      // values the texts may carry unmarked
    QSize window_size;
    std::set<int> active_rows_seen;
    int checks = 0;

    bool pseudo() const { return lang == QLatin1String("pseudo"); }

    void check(const App& app, const QString& state) {
        ++checks;
        auto* window = const_cast<App*>(&app);
        settle_layouts(window);
        if (!window_size.isEmpty() && app.size() != window_size) {
            faults << QStringLiteral("%1: the window changed size").arg(state);
        }
        QStringList texts{app.windowTitle()};
        const QRect window_rect = app.rect();
        for (QWidget* widget : app.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(window)) continue;
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                text = label->text();
                if (!pseudo()) {
                    const QString misfit = label_misfit(label);
                    if (!misfit.isEmpty()) faults << state + QStringLiteral(": ") + misfit;
                }
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                text = button->text();
                if (!pseudo() && (button->width() < button->sizeHint().width() ||
                                  button->height() < button->sizeHint().height())) {
                    faults << QStringLiteral("%1: button '%2' smaller than its text").arg(state, text);
                }
            } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                text = line->text();  // scrolls by design: the folder path may be longer than the line
            }
            if (!pseudo() && widget->parentWidget() && widget->objectName() != QLatin1String("accent_bar")) {
                const QRect in_parent = widget->geometry();
                const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
                if (!widget->parentWidget()->rect().contains(in_parent) || !window_rect.contains(at)) {
                    faults << QStringLiteral("%1: '%2' (%3) leaves its panel or the window")
                                  .arg(state, text, widget->objectName());
                }
            }
            if (!text.isEmpty()) texts << text;
        }
        if (pseudo()) {
            for (const QString& text : texts) {
                if (has_words(unmarked_rest(text, data))) {
                    faults << QStringLiteral("%1: '%2' is not translated").arg(state, text);
                }
            }
        }
    }
};

// A modal box's texts, checked like the window's (the pseudo translation marks Qt's own buttons too).
void check_message_box(Walk& walk, const QString& state, const std::function<void()>& open) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        QStringList texts{box->windowTitle(), box->text()};
        for (QAbstractButton* button : box->buttons()) texts << button->text();
        if (walk.pseudo()) {
            for (const QString& text : texts) {
                if (has_words(unmarked_rest(text, walk.data))) {
                    walk.faults << QStringLiteral("%1: '%2' is not translated").arg(state, text);
                }
            }
        }
        box->done(QMessageBox::Ok);
    });
    open();
    if (!seen) walk.faults << state + QStringLiteral(": no message box");
}

Timings walk_timings() {
    Timings t = preset_timings(TimingPreset::session);
    const Timings scan = preset_timings(TimingPreset::scan_fast);
    t.scan_interval_ms = scan.scan_interval_ms;
    t.probe_settle = scan.probe_settle;
    t.probe_timeout = scan.probe_timeout;
    t.snapshot_interval = 1.0;
    return t;
}

QString step_result(const CustomerWindow& w, int row) {
    return w.app->findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text();
}

// Follows the window through a session: every step change, status line and countdown tick is checked as
// it reaches the screen.
void follow(Walk& walk, CustomerWindow& w, std::vector<QMetaObject::Connection>& links) {
    SessionController* c = &w.app->controller();
    const App* app = w.app.get();
    links.push_back(QObject::connect(c, &SessionController::step_changed, [&walk, app](int row, StepState state) {
        if (state == StepState::active) walk.active_rows_seen.insert(row);
        walk.check(*app, QStringLiteral("step %1 %2").arg(row + 1).arg(int(state)));
    }));
    links.push_back(QObject::connect(c, &SessionController::status_changed, [&walk, app](const QString& message) {
        walk.check(*app, QStringLiteral("status '%1'").arg(message));
    }));
    links.push_back(QObject::connect(c, &SessionController::status_kind_reported, [&walk, app](StatusKind kind) {
        walk.check(*app, QStringLiteral("status kind %1").arg(int(kind)));
    }));
    links.push_back(QObject::connect(c, &SessionController::countdown_ticked, [&walk, app](int remaining) {
        walk.check(*app, QStringLiteral("countdown %1").arg(remaining));
    }));
    links.push_back(QObject::connect(w.face(), &CustomerFace::device_status_changed, [&walk, app](const QString& main) {
        walk.check(*app, QStringLiteral("device status '%1'").arg(main));
    }));
}

void unfollow(std::vector<QMetaObject::Connection>& links) {
    for (const auto& link : links) QObject::disconnect(link);
    links.clear();
}

}  // namespace

class TestCustomerLanguage : public QObject {
    Q_OBJECT

private:
    MarkingTranslator marking_;

private Q_SLOTS:
    void init() { set_timings(walk_timings()); }

    void cleanup() {
        QCoreApplication::removeTranslator(&marking_);
        install_language(QStringLiteral("en"));
    }

    void every_state_speaks_the_language_and_fits_data() {
        QTest::addColumn<QString>("lang");
        for (const char* lang : {"pseudo", "en", "de", "fr"}) QTest::newRow(lang) << QString::fromLatin1(lang);
    }

    void every_state_speaks_the_language_and_fits() {
        QFETCH(QString, lang);
        if (qEnvironmentVariableIsSet("ORVI_SKIP_WALKS")) QSKIP("each walk runs as a test of its own");
        if (lang == QLatin1String("pseudo")) {
            QVERIFY(QCoreApplication::installTranslator(&marking_));
        } else {
            QVERIFY2(install_language(lang), qPrintable(lang));
            QCOMPARE(installed_language(), lang);
        }
        Walk walk{lang, {}, {}, {}, {}, 0};
        std::vector<QMetaObject::Connection> links;

        // ---- no box: the advice over one minute, then two boxes, then a box in update mode ----
        {
            SimHost host(timings());  // keeps the timings set before it
            CustomerWindow w;
            walk.window_size = w.app->size();
            // The longest language fits the window's own size: it does not grow to hold it.
            QCOMPARE(walk.window_size, QSize(640, 700));
            walk.data = {SUPPORT_EMAIL, QDir::toNativeSeparators(log_file()), QDir::toNativeSeparators(log_dir()),
                         EXPECTED_FW_VERSION};
            follow(walk, w, links);
            walk.check(*w.app, QStringLiteral("scanning"));
            for (const double at : {15.0, 40.0, 70.0}) {
                w.now = at;
                w.face()->customer_scan_tick();
            }
            QCOMPARE(w.face()->device_status_text(), customer::translated(QStringLiteral("✘  Device not found")));

            // A start that cannot begin (no box chosen): the error box.
            check_message_box(walk, QStringLiteral("cannot start"), [&] { w.app->start(); });

            sim::BoxOptions first;
            first.device = QStringLiteral("COM7");
            walk.data << host.world->addBox(first).description();
            sim::BoxOptions second;
            second.device = QStringLiteral("COM12");
            second.ownsState = false;
            walk.data << host.world->addBox(second).description();
            w.now = 0;
            w.face()->start_new();
            QTRY_VERIFY_WITH_TIMEOUT(w.face()->main_text() == w.face()->tr("Waiting for a single Orvi box..."), 10000);
            walk.check(*w.app, QStringLiteral("two boxes"));
            unfollow(links);
        }

        // ---- a box without the maker's driver (probed) and without the DFU driver: a whole update ----
        {
            SimHost host(timings());
            sim::BoxOptions options;
            options.device = QStringLiteral("COM4");
            options.behaviour = sim::BoxBehaviour::GenericDescription;
            options.dfuDriverInstalled = false;
            sim::BoxEmulator& box = host.add_box(options);
            walk.data << box.description() << QStringLiteral("COM4");
            CustomerWindow w;
            follow(walk, w, links);
            QTRY_VERIFY_WITH_TIMEOUT(w.run_btn()->isEnabled(), 30000);
            walk.check(*w.app, QStringLiteral("one box"));
            QSignalSpy shown(w.app.get(), &App::outcome_shown);
            QTest::mouseClick(w.run_btn(), Qt::LeftButton);
            QVERIFY(shown.wait(120000));
            walk.check(*w.app, QStringLiteral("PASS"));
            QCOMPARE(step_result(w, 6), customer::translated(QStringLiteral("✔  Pass")));
            QVERIFY2(walk.active_rows_seen.size() == 7, "every step was seen active");
            unfollow(links);

            // Every status line the engine can show, with values in it.
            for (QString text : customer::engine_text_templates()) {
                text.replace(QStringLiteral("%1"), QStringLiteral("20")).replace(QStringLiteral("%2"), QStringLiteral("200"));
                w.face()->set_status(text);
                walk.check(*w.app, QStringLiteral("status '%1'").arg(text));
            }
            // The version read back is not the one expected.
            SessionOutcome other;
            other.ok = true;
            other.fw_version = QStringLiteral("0.318");
            other.fw_version_expected = false;
            w.face()->show_outcome(other);
            walk.check(*w.app, QStringLiteral("PASS with another version"));
        }

        // ---- the legacy box ----
        {
            SimHost host(timings());
            sim::BoxOptions options;
            options.behaviour = sim::BoxBehaviour::LegacyVersion;
            walk.data << host.add_box(options).description() << QStringLiteral("0.250");
            CustomerWindow w;
            follow(walk, w, links);
            QSignalSpy shown(w.app.get(), &App::outcome_shown);
            QTest::mouseClick(w.run_btn(), Qt::LeftButton);
            QVERIFY(shown.wait(60000));
            walk.check(*w.app, QStringLiteral("legacy box"));
            QCOMPARE(w.face()->main_text(), customer::translated(QStringLiteral("This Orvi box cannot be updated")));
            unfollow(links);
        }

        // ---- programming fails; START NEW UPDATE then finds the box in update mode and offers the repair ----
        {
            SimHost host(timings());
            walk.data << host.add_box().description();
            host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
            CustomerWindow w;
            follow(walk, w, links);
            QSignalSpy shown(w.app.get(), &App::outcome_shown);
            QTest::mouseClick(w.run_btn(), Qt::LeftButton);
            QVERIFY(shown.wait(60000));
            walk.check(*w.app, QStringLiteral("failure"));

            // The support file, saved to the Desktop of the simulated machine: the button while it works,
            // then the line naming the file.
            const QString profile = QDir(host.root()).filePath(QStringLiteral("Users/orvi"));
            QVERIFY(QDir().mkpath(QDir(profile).filePath(QStringLiteral("Desktop"))));
            qputenv("USERPROFILE", profile.toLocal8Bit());
            QPushButton* save = w.face()->support_button();
            QVERIFY(save->isVisible());
            QCOMPARE(save->text(), w.face()->tr("Save support file"));
            QTest::mouseClick(save, Qt::LeftButton);
            QCOMPARE(save->text(), w.face()->tr("Saving support file…"));
            walk.check(*w.app, QStringLiteral("saving the support file"));
            QTRY_VERIFY_WITH_TIMEOUT(!w.face()->support_text().isEmpty(), 60000);
            qunsetenv("USERPROFILE");
            const QStringList shown_files = static_cast<const SimPlatform&>(platform()).shown_files();
            QCOMPARE(shown_files.size(), 1);
            walk.data << shown_files.first();
            QCOMPARE(w.face()->support_text(), w.face()->tr("Support file saved: %1").arg(shown_files.first()));
            QVERIFY(save->isVisible() && save->isEnabled());
            QCOMPARE(save->text(), w.face()->tr("Save support file"));
            walk.check(*w.app, QStringLiteral("support file saved"));
            // A save that failed, as the job reports it (the folder and the system's reason are data).
            SupportFileResult failed;
            failed.path = QStringLiteral("C:\\Users\\Katharina Müller-Lüdenscheidt\\Desktop");
            failed.reason = QStringLiteral("Access is denied.");
            walk.data << failed.path << failed.reason;
            auto* job = w.face()->findChild<SupportFileJob*>();
            QVERIFY(job);
            Q_EMIT job->finished(failed);
            QCOMPARE(w.face()->support_text(),
                     w.face()->tr("The support file could not be saved to %1:\n%2").arg(failed.path, failed.reason));
            walk.check(*w.app, QStringLiteral("support file not saved"));

            host.world->setToolMode(QStringLiteral("programmer"), QString());
            QTest::mouseClick(w.run_btn(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(w.face()->repair_offered(), 30000);
            walk.check(*w.app, QStringLiteral("repair offer"));
            unfollow(links);
        }

        // ---- a device in update mode that no record names ----
        {
            SimHost host(timings());
            sim::BoxOptions options;
            options.startInDfu = true;
            walk.data << host.add_box(options).description();
            CustomerWindow w;
            follow(walk, w, links);
            QTRY_VERIFY_WITH_TIMEOUT(w.face()->device_status_text() == w.face()->tr("⚠  Device in update mode found"), 30000);
            walk.check(*w.app, QStringLiteral("unrecorded device in update mode"));
            unfollow(links);
        }

        // ---- a graceful abort during programming: the countdown, then ABORTED ----
        {
            SimHost host(timings());
            walk.data << host.add_box().description();
            host.world->setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.3"));
            CustomerWindow w;
            follow(walk, w, links);
            QSignalSpy shown(w.app.get(), &App::outcome_shown);
            QSignalSpy ticks(&w.app->controller(), &SessionController::countdown_ticked);
            QTest::mouseClick(w.run_btn(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(step_result(w, 3) == customer::translated(QStringLiteral("⏳ Running")), 60000);
            QTest::mouseClick(w.abort_btn(), Qt::LeftButton);
            walk.check(*w.app, QStringLiteral("abort pressed"));
            QVERIFY(shown.wait(120000));
            QVERIFY(!ticks.isEmpty());
            walk.check(*w.app, QStringLiteral("aborted"));
            QCOMPARE(w.face()->main_text(), w.face()->tr("✘  Aborted."));
            unfollow(links);
        }

        QVERIFY(walk.checks > 30);
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(QLatin1Char('\n'))));
    }

    // The engine's own tables are covered: every step name and programmer phase has its entry.
    void the_engine_texts_the_window_shows_are_all_known() {
        QVERIFY(QCoreApplication::installTranslator(&marking_));
        for (const StepInfo& step : step_table()) {
            const QString shown = customer::translated(step_customer_name(step.step));
            QVERIFY2(shown.startsWith(OPEN), qPrintable(shown));
        }
        for (const CliPhase& phase : CLI_PHASE_PATTERNS()) {
            QVERIFY2(customer::translated(phase.status).startsWith(OPEN), qPrintable(phase.status));
            const QString with_percent = customer::translated(phase.status + QStringLiteral(" (40%)"));
            QCOMPARE(with_percent, OPEN + OPEN + phase.status + CLOSE + QStringLiteral(" (40%)") + CLOSE);
        }
        // Values are put back in place, and a text the table does not know comes back as it was.
        QCOMPARE(customer::translated(QStringLiteral("✔  Device found: COM7")), OPEN + QStringLiteral("✔  Device found: COM7") + CLOSE);
        QCOMPARE(customer::translated(QStringLiteral("Not a known text")), QStringLiteral("Not a known text"));
        QCoreApplication::removeTranslator(&marking_);
        // Without a translator every text is the engine's own.
        for (const QString& text : {QStringLiteral("Programming flash... (40%)"),
                                    QStringLiteral("Checking if COM4 is an Orvi box (USB Serial Device (COM4))"),
                                    QStringLiteral("Switching device into update mode... 3s of 20s")}) {
            QCOMPARE(customer::translated(text), text);
        }
    }

    // Each translation keeps the values (%1, %2 ...), the line breaks and the symbol its source starts with,
    // and none is left unfinished.
    void the_translations_keep_values_and_symbols() {
        const QDir dir(QDir(qEnvironmentVariable("ORVI_SOURCE_DIR")).filePath(QStringLiteral("translations")));
        const QStringList files = dir.entryList({QStringLiteral("*.ts")});
        QVERIFY2(files.size() >= 2, qPrintable(dir.path()));
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        const QString symbols = QStringLiteral("✔✘⚠⏳▶■•—");
        QStringList faults;
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(file.readAll());
            QString source;
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) continue;
                if (xml.name() == QLatin1String("source")) {
                    source = xml.readElementText();
                } else if (xml.name() == QLatin1String("translation")) {
                    const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
                    const QString translation = xml.readElementText();
                    QStringList want, have;
                    for (const auto& m : placeholder.globalMatch(source)) want << m.captured();
                    for (const auto& m : placeholder.globalMatch(translation)) have << m.captured();
                    want.sort();
                    have.sort();
                    if (unfinished || translation.isEmpty()) faults << name + QStringLiteral(": untranslated: ") + source;
                    if (want != have) faults << name + QStringLiteral(": values differ: ") + translation;
                    if (source.count(QLatin1Char('\n')) != translation.count(QLatin1Char('\n'))) {
                        faults << name + QStringLiteral(": line breaks differ: ") + translation;
                    }
                    qsizetype lead = 0;  // the symbol and the spaces after it
                    while (lead < source.size() && !source[lead].isLetterOrNumber()) ++lead;
                    if (lead > 0 && symbols.contains(source.front()) && !translation.startsWith(source.left(lead))) {
                        faults << name + QStringLiteral(": symbol lost: ") + translation;
                    }
                }
            }
            QVERIFY2(!xml.hasError(), qPrintable(name + QStringLiteral(": ") + xml.errorString()));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The language follows the system's list, first match, with ORVI_LANG above it and English below.
    void the_language_is_chosen_from_the_system_list_data() {
        QTest::addColumn<QStringList>("ui_languages");
        QTest::addColumn<QString>("override_lang");
        QTest::addColumn<QString>("expected");
        QTest::newRow("German Windows") << QStringList{"de-DE", "de"} << QString() << "de";
        QTest::newRow("Swiss French") << QStringList{"fr-CH"} << QString() << "fr";
        QTest::newRow("Austrian, underscore") << QStringList{"de_AT"} << QString() << "de";
        QTest::newRow("first match wins") << QStringList{"it-IT", "fr-FR", "de-DE"} << QString() << "fr";
        QTest::newRow("English before German") << QStringList{"en-GB", "de-DE"} << QString() << "en";
        QTest::newRow("nothing known") << QStringList{"it-IT", "es"} << QString() << "en";
        QTest::newRow("override") << QStringList{"de-DE"} << "fr" << "fr";
        QTest::newRow("override to English") << QStringList{"de-DE"} << "en" << "en";
        QTest::newRow("override in capitals") << QStringList{"en-US"} << "DE" << "de";
        QTest::newRow("unknown override ignored") << QStringList{"fr-FR"} << "xx" << "fr";
    }

    void the_language_is_chosen_from_the_system_list() {
        QFETCH(QStringList, ui_languages);
        QFETCH(QString, override_lang);
        QFETCH(QString, expected);
        QCOMPARE(choose_language(ui_languages, override_lang), expected);
    }

    // Qt's own texts come along: the message-box buttons in German.
    void qt_own_texts_are_translated_too() {
        QVERIFY(install_language(QStringLiteral("de")));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
        QVERIFY(install_language(QStringLiteral("fr")));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
        QVERIFY(install_language(QStringLiteral("en")));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TestCustomerLanguage)
#include "test_customer_language.moc"
