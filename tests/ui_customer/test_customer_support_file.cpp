// The support file from the customer window's failure screen, end to end: a session fails against the
// emulated box, "Save support file" writes the file on a worker thread while the window stays usable, the
// failure texts keep their words, a line names the file, its folder is opened with it selected, and the
// file's findings name the cause the screen shows.
#include "customer_fixture.h"
#include "support/log_reading.h"

#include "control/support_file.h"
#include "log/log_reader.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

class TestCustomerSupportFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { set_timings(preset_timings(TimingPreset::scan_fast)); }

    void failure_screen_saves_a_support_file_naming_the_cause_data() {
        QTest::addColumn<sim::BoxBehaviour>("behaviour");
        QTest::addColumn<QString>("reason");  // the session's reason code
        QTest::newRow("legacy box") << sim::BoxBehaviour::LegacyVersion << "E_HW_LEGACY";
        QTest::newRow("port held by another program") << sim::BoxBehaviour::PortHeld << "";
    }
    void failure_screen_saves_a_support_file_naming_the_cause() {
        QFETCH(sim::BoxBehaviour, behaviour);
        QFETCH(QString, reason);
        SimHost host(timings());
        // The user's Desktop inside the simulated machine.
        const QString profile = QDir(host.root()).filePath(QStringLiteral("Users/orvi"));
        const QString desktop = QDir(profile).filePath(QStringLiteral("Desktop"));
        QVERIFY(QDir().mkpath(desktop));
        qputenv("USERPROFILE", profile.toLocal8Bit());
        sim::BoxOptions options;
        options.behaviour = behaviour;
        host.world->addBox(options);

        CustomerWindow w;
        QPushButton* save = w.face()->support_button();
        QVERIFY(save->isHidden());  // only after a failed or aborted update
        QTRY_VERIFY_WITH_TIMEOUT(w.run_btn()->isEnabled(), 30000);
        QSignalSpy shown(w.app.get(), &App::outcome_shown);
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        QVERIFY(shown.wait(60000));
        QVERIFY(save->isVisible());
        const QString main = w.face()->main_text();
        const QString sub = w.face()->sub_text();
        QVERIFY(!main.startsWith(QStringLiteral("✔")));
        const QRegularExpressionMatch result =
            QRegularExpression(QStringLiteral("RESULT: FAIL  step=\\d  reason=(\\S+)")).match(test::log_text());
        QVERIFY2(result.hasMatch(), qPrintable(test::log_text().right(1500)));
        const QString code = result.captured(1);
        if (!reason.isEmpty()) QCOMPARE(code, reason);

        // Saving: the button says it works, and the window answers meanwhile.
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Saving support file…"));
        QVERIFY(w.run_btn()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.face()->support_text().isEmpty(), 60000);
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Save support file"));

        // The failure texts keep their words; the line below names the file, which is on the Desktop.
        QCOMPARE(w.face()->main_text(), main);
        QCOMPARE(w.face()->sub_text(), sub);
        const QString line = w.face()->support_text();
        QVERIFY2(line.startsWith(QStringLiteral("Support file saved: ")), qPrintable(line));
        const QString path = line.mid(QStringLiteral("Support file saved: ").size());
        QCOMPARE(QFileInfo(path).absolutePath(), desktop);
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("orvi_support_")));
        QCOMPARE(static_cast<const SimPlatform&>(platform()).shown_files(), QStringList{path});

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral("Written by: the customer window")));
        QVERIFY(text.contains(QStringLiteral("RESULT: FAIL")));  // the log itself
        const qsizetype from = text.indexOf(QStringLiteral("===== Findings"));
        const qsizetype to = text.indexOf(QStringLiteral("===== PC report"));
        QVERIFY(from >= 0 && to > from);
        const QString findings = text.mid(from, to - from);
        // The reader's own explanation of this reason is what the findings give.
        QStringList explanations;
        for (const SignatureInfo& signature : known_signatures()) {
            if (signature.reason == code) explanations << signature.title;
        }
        QVERIFY2(!explanations.isEmpty(), qPrintable(code));
        bool named = false;
        for (const QString& title : explanations) named = named || findings.contains(title);
        QVERIFY2(named, qPrintable(findings));
        QVERIFY2(!findings.contains(QStringLiteral("no known cause")), qPrintable(findings));

        // A new update withdraws the offer and the line.
        QTest::mouseClick(w.run_btn(), Qt::LeftButton);
        QVERIFY(save->isHidden());
        QVERIFY(w.face()->support_text().isEmpty());
        qunsetenv("USERPROFILE");
    }
};

QTEST_MAIN(TestCustomerSupportFile)
#include "test_customer_support_file.moc"
