// The customer window's device auto-scan against emulated boxes on the simulated host: acceptance of one
// box, refusal of several, the GV probe of ports without the maker's driver, the advice over one minute
// (walked with the test clock), and scanning again for the next unit.
#include "customer_fixture.h"

#include "host/config.h"
#include "host/palette.h"

#include <QTest>

Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

using namespace orvi;
using namespace orvi::test;

namespace {

const QString SCANNING = QStringLiteral("⏳  Scanning for Orvi box...");
const QString PLEASE_WAIT = QStringLiteral("Please wait.");

sim::BoxOptions box_on(const QString& device, sim::BoxBehaviour behaviour = sim::BoxBehaviour::Normal,
                       const QString& description = {}) {
    sim::BoxOptions options;
    options.device = device;
    options.behaviour = behaviour;
    options.description = description;
    return options;
}

}  // namespace

class TestCustomerScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { set_timings(preset_timings(TimingPreset::scan_fast)); }

    void one_box_with_the_makers_driver_is_accepted_on_the_first_pass() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxEmulator& box = host.world->addBox(box_on(QStringLiteral("COM7")));
        CustomerWindow w;

        // The first pass runs as the window opens: nothing to wait for.
        QCOMPARE(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"));
        QCOMPARE(w.face()->device_sub_text(), box.description());
        QCOMPARE(text_color(w.child("_device_status_lbl")), QColor(palette::SUCCESS));
        QCOMPARE(w.face()->device_port(), QStringLiteral("COM7"));
        QVERIFY(w.run_btn()->isEnabled());
        QCOMPARE(w.face()->main_text(), QStringLiteral("Ready to update."));
        QCOMPARE(w.face()->sub_text(), QStringLiteral("Click START UPDATE when ready."));
        QVERIFY(!w.face()->scan_pending());
        // Recognised by its description: the box was never probed, and the session settings name its port.
        QCOMPARE(box.gvCount(), 0);
        QCOMPARE(w.face()->settings().vcp, QStringLiteral("COM7"));

        // Accepted means the scan stopped: a later unplug goes unnoticed until a session fails.
        box.unplug();
        QTest::qWait(3 * timings().scan_interval_ms);
        QCOMPARE(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"));
        QVERIFY(w.run_btn()->isEnabled());
    }

    void two_boxes_are_refused_until_one_is_unplugged() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox(box_on(QStringLiteral("COM7")));
        sim::BoxEmulator& second = host.world->addBox(box_on(QStringLiteral("COM12")));
        CustomerWindow w;

        QCOMPARE(w.face()->device_status_text(), QStringLiteral("⚠  More than one Orvi box detected"));
        QCOMPARE(w.face()->device_sub_text(),
                 QStringLiteral("Please disconnect all but the one you want to update, then wait a few seconds. "
                                "(Detected: COM7, COM12)"));
        QCOMPARE(text_color(w.child("_device_status_lbl")), QColor(palette::WARNING));
        QVERIFY(!w.run_btn()->isEnabled());
        QVERIFY(w.face()->device_port().isEmpty());
        QCOMPARE(w.face()->main_text(), QStringLiteral("Waiting for a single Orvi box..."));
        QCOMPARE(w.face()->sub_text(), QString());
        QVERIFY(w.face()->scan_pending());

        // Still refused on the passes that follow.
        const int passes = w.status_spy->count();
        QTRY_VERIFY_WITH_TIMEOUT(w.status_spy->count() >= passes + 2, 30000);
        QCOMPARE(w.face()->device_status_text(), QStringLiteral("⚠  More than one Orvi box detected"));
        QVERIFY(!w.run_btn()->isEnabled());

        // Unplugging one: the very next pass accepts the other.
        second.unplug();
        const int before = w.status_spy->count();
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM7"),
                                  timings().scan_interval_ms + 2000);
        QCOMPARE(w.status_spy->count(), before + 1);  // one pass, straight to acceptance
        QCOMPARE(w.face()->device_port(), QStringLiteral("COM7"));
        QVERIFY(w.run_btn()->isEnabled());
        QCOMPARE(w.face()->main_text(), QStringLiteral("Ready to update."));
    }

    void a_box_without_the_makers_driver_is_probed_and_accepted() {
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxEmulator& box = host.world->addBox(box_on(QStringLiteral("COM4"), sim::BoxBehaviour::GenericDescription));
        CustomerWindow w;

        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM4"), 30000);
        QCOMPARE(w.face()->device_sub_text(), QStringLiteral("USB Serial Device (COM4)"));
        QVERIFY(w.run_btn()->isEnabled());
        QCOMPARE(w.face()->device_port(), QStringLiteral("COM4"));
        QVERIFY(box.gvCount() >= 1);
        QCOMPARE(w.status_history().mid(0, 3),
                 QStringList({SCANNING + QStringLiteral("|Probing 1 unrecognised port(s) — please wait."),
                              QStringLiteral("⏳  Probing COM4...|Checking if COM4 is an Orvi box (USB Serial Device (COM4))"),
                              QStringLiteral("✔  Device found: COM4|USB Serial Device (COM4)")}));

        // The probe history and the missing-driver warning wait in the buffer for the file.
        const QString log = buffered_log(*w.app);
        QVERIFY2(log.contains(QStringLiteral("[INFO] Customer-mode probe: trying 1 unknown port(s): ['COM4']")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Probe COM4: matched RV in")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[WARN] Port COM4 identified via GV firmware response (STM VCP driver not "
                                             "installed — DFU driver will be installed automatically if needed).")),
                 qPrintable(log));
    }

    void the_probe_tries_every_unknown_port_in_order_and_takes_the_box() {
        SimHost host(timings());  // keeps the timings set before it
        host.world->addBox(box_on(QStringLiteral("COM4"), sim::BoxBehaviour::GenericDescription));
        sim::BoxEmulator& adapter =
            host.world->addBox(box_on(QStringLiteral("COM3"), sim::BoxBehaviour::Silent, QStringLiteral("USB Serial Port (COM3)")));
        CustomerWindow w;

        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("✔  Device found: COM4"), 30000);
        QVERIFY(adapter.gvCount() >= 1);
        const QString log = buffered_log(*w.app);
        QVERIFY2(log.contains(QStringLiteral("Customer-mode probe: trying 2 unknown port(s): ['COM3', 'COM4']")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Probe COM3: opened OK, GV sent, no response in")), qPrintable(log));
        QVERIFY(w.status_history().contains(
            QStringLiteral("⏳  Probing COM3...|Checking if COM3 is an Orvi box (USB Serial Port (COM3))")));
    }

    void nothing_connected_escalates_the_advice_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("still_scanning");
        const QString replug_hint = QStringLiteral("Make sure the box is powered on and the Blue USB cable\n"
                                                   "is connected from USB-CNTRL to this computer.");
        const QString unplug_hint = QStringLiteral("Try unplugging the USB cable from this computer,\n"
                                                   "waiting 5 seconds, then plugging it back in.");
        QTest::newRow("at start") << 0.0 << SCANNING << PLEASE_WAIT << palette::WARNING << true;
        QTest::newRow("9.9 s") << 9.9 << SCANNING << PLEASE_WAIT << palette::WARNING << true;
        QTest::newRow("10 s") << 10.0 << QStringLiteral("⚠  No Orvi box detected") << replug_hint << palette::WARNING << true;
        QTest::newRow("29.9 s") << 29.9 << QStringLiteral("⚠  No Orvi box detected") << replug_hint << palette::WARNING << true;
        QTest::newRow("30 s") << 30.0 << QStringLiteral("⚠  Still not detected") << unplug_hint << palette::WARNING << true;
        QTest::newRow("59.9 s") << 59.9 << QStringLiteral("⚠  Still not detected") << unplug_hint << palette::WARNING << true;
        QTest::newRow("60 s") << 60.0 << QStringLiteral("✘  Device not found") << QString() << palette::ERR << false;
        QTest::newRow("75 s") << 75.0 << QStringLiteral("✘  Device not found") << QString() << palette::ERR << false;
    }

    void nothing_connected_escalates_the_advice() {
        QFETCH(double, elapsed);
        QFETCH(QString, main);
        QFETCH(QString, sub);
        QFETCH(QString, color);
        QFETCH(bool, still_scanning);
        SimHost host(timings());  // keeps the timings set before it
        if (sub.isEmpty()) {  // the log file of this host
            sub = QStringLiteral("Please contact support: %1\nLog file: %2")
                      .arg(SUPPORT_EMAIL, QDir::toNativeSeparators(log_file()));
        }
        // A port that is neither a box nor a USB-serial adapter (a built-in port, without USB ids) is left
        // alone.
        sim::BoxOptions builtin = box_on(QStringLiteral("COM1"), sim::BoxBehaviour::Normal,
                                         QStringLiteral("Communications Port (COM1)"));
        builtin.usbIds = false;
        host.world->addBox(builtin);
        CustomerWindow w;
        w.now = elapsed;
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), main, 30000);
        QCOMPARE(w.face()->device_sub_text(), sub);
        QCOMPARE(text_color(w.child("_device_status_lbl")), QColor(color));
        QVERIFY(!w.run_btn()->isEnabled());
        QCOMPARE(w.face()->scan_pending(), still_scanning);
        QCOMPARE(host.world->box().gvCount(), 0);
    }

    void the_scan_gives_up_for_good_at_one_minute() {
        SimHost host(timings());  // keeps the timings set before it
        CustomerWindow w;
        w.now = 60.0;
        QTRY_COMPARE_WITH_TIMEOUT(w.face()->device_status_text(), QStringLiteral("✘  Device not found"), 30000);
        QVERIFY(!w.face()->scan_pending());
        // A box plugged in now is not seen: the user restarts the program.
        host.world->addBox(box_on(QStringLiteral("COM7")));
        const int shown = w.status_spy->count();
        QTest::qWait(5 * timings().scan_interval_ms);
        QCOMPARE(w.status_spy->count(), shown);
        QCOMPARE(w.face()->device_status_text(), QStringLiteral("✘  Device not found"));
        QVERIFY(!w.run_btn()->isEnabled());
    }

    void an_adapter_that_is_not_a_box_is_probed_again_and_never_gives_up_data() {
        QTest::addColumn<sim::BoxBehaviour>("behaviour");
        QTest::addColumn<QString>("probe_line");
        QTest::newRow("silent") << sim::BoxBehaviour::Silent << QStringLiteral("Probe COM9: opened OK, GV sent, no response in");
        QTest::newRow("echo") << sim::BoxBehaviour::EchoWithoutVersion << QStringLiteral("but no RV match (first 64 hex: 47 56 0d 0a");
    }

    void an_adapter_that_is_not_a_box_is_probed_again_and_never_gives_up() {
        QFETCH(sim::BoxBehaviour, behaviour);
        QFETCH(QString, probe_line);
        SimHost host(timings());  // keeps the timings set before it
        sim::BoxEmulator& adapter =
            host.world->addBox(box_on(QStringLiteral("COM9"), behaviour, QStringLiteral("USB-SERIAL CH340 (COM9)")));
        CustomerWindow w;

        QTRY_VERIFY_WITH_TIMEOUT(adapter.gvCount() >= 2, 10000);
        // Far past the give-up time: the next passes still probe.
        w.now = 300.0;
        const int probes = adapter.gvCount();
        QTRY_VERIFY_WITH_TIMEOUT(adapter.gvCount() >= probes + 2, 10000);
        QVERIFY(!w.face()->device_status_text().startsWith(QStringLiteral("✘")));
        for (const QString& shown : w.status_history()) {
            QVERIFY2(!shown.startsWith(QStringLiteral("✘  Device not found")), qPrintable(shown));
            QVERIFY2(!shown.startsWith(QStringLiteral("⚠")), qPrintable(shown));
        }
        QVERIFY(!w.run_btn()->isEnabled());
        QVERIFY(w.face()->device_port().isEmpty());
        const QString log = buffered_log(*w.app);
        QVERIFY2(log.contains(probe_line), qPrintable(log));
        QVERIFY(log.count(QStringLiteral("Customer-mode probe: trying 1 unknown port(s): ['COM9']")) >= 2);
    }

    void closing_the_window_while_probing_keeps_the_probe_history_in_the_log_file() {
        SimHost host(timings());  // keeps the timings set before it
        Timings t = preset_timings(TimingPreset::scan_fast);
        t.probe_timeout = 1.0;
        set_timings(t);
        sim::BoxEmulator& adapter =
            host.world->addBox(box_on(QStringLiteral("COM9"), sim::BoxBehaviour::Silent, QStringLiteral("USB Serial Port (COM9)")));
        CustomerWindow w;
        QTRY_VERIFY_WITH_TIMEOUT(w.face()->probing() && adapter.gvCount() >= 1, 30000);
        w.app->close();
        // The close waited for the probe: its result line was flushed with the closing line.
        QVERIFY(!w.face()->probing());
        QFile file(log_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Customer-mode probe: trying 1 unknown port(s): ['COM9']")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Probe COM9: opened OK, GV sent, no response in")), qPrintable(text));
        QVERIFY(text.indexOf(QStringLiteral("Probe COM9:")) < text.indexOf(QStringLiteral("Window closed by user.")));
        // Nothing runs after the close.
        const int shown = w.status_spy->count();
        QTest::qWait(5 * timings().scan_interval_ms);
        QCOMPARE(w.status_spy->count(), shown);
    }

    void destroying_the_window_mid_probe_leaves_nothing_behind() {
        SimHost host(timings());  // keeps the timings set before it
        Timings t = preset_timings(TimingPreset::scan_fast);
        t.probe_timeout = 0.8;
        set_timings(t);
        sim::BoxEmulator& adapter =
            host.world->addBox(box_on(QStringLiteral("COM9"), sim::BoxBehaviour::Silent, QStringLiteral("USB Serial Port (COM9)")));
        auto w = std::make_unique<CustomerWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(w->face()->probing() && adapter.gvCount() >= 1, 30000);
        // No close request: the window object simply goes while its probe thread is in the middle of a read.
        // Whatever the probe posts afterwards must find no window.
        w->app.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        w.reset();
    }
};

QTEST_MAIN(TestCustomerScan)
#include "test_customer_scan.moc"
