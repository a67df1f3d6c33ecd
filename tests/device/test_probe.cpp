// The auto-scan's probe against the box emulator over a real pseudo-terminal: each way a port can answer
// GV gives its own verdict and its own log line.
#include "device/protocol.h"
#include "support/session_harness.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

using namespace orvi;
using orvi::sim::BoxBehaviour;

// Registers BoxBehaviour so it can be a data column.
Q_DECLARE_METATYPE(orvi::sim::BoxBehaviour)

namespace {

// Collects each message and tag the probe logs. The mutex guards lines because the probe may run
// on another thread, as in box_leaving_mid_probe_fails_at_tx_rx.
struct ProbeRecord {
    QMutex mutex;
    QList<std::pair<QString, LogTag>> lines;
    // The callback captures this, so the record must outlive every probe call that uses it.
    ProbeLogFn fn() {
        return [this](const QString& message, LogTag tag) {
            QMutexLocker lock(&mutex);
            lines.append({message, tag});
        };
    }
};

// Elapsed seconds with exactly two decimals, such as "0.12"; it replaces {t} in each expected
// line.
const QString ELAPSED = QStringLiteral("\\d+\\.\\d\\d");

}  // namespace

class TestProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcome_and_line_data() {
        QTest::addColumn<BoxBehaviour>("behaviour");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("matched");
        QTest::addColumn<QString>("line");  // regular expression, {t} = elapsed seconds
        QTest::addColumn<bool>("whole_timeout");

        // Ten bytes is the reply "RV,0.310\r\n", the same bytes that the step 7 test shows in hex.
        QTest::newRow("box answers") << BoxBehaviour::Normal << "COM7" << true
                                     << "Probe COM7: matched RV in {t}s \\(10 bytes received\\)" << false;
        QTest::newRow("box streaming debug output still answers")
            << BoxBehaviour::Flood << "COM7" << true << "Probe COM7: matched RV in {t}s \\(\\d+ bytes received\\)" << false;
        QTest::newRow("silence") << BoxBehaviour::Silent << "COM7" << false
                                 << "Probe COM7: opened OK, GV sent, no response in {t}s" << true;
        // The four bytes are those of GV_CMD, so a box echoing the command gives no version report
        // and the probe listens out the whole timeout.
        QTest::newRow("echo without RV")
            << BoxBehaviour::EchoWithoutVersion << "COM7" << false
            << "Probe COM7: 4 bytes in {t}s but no RV match \\(first 64 hex: 47 56 0d 0a\\)" << true;
        QTest::newRow("noise without RV")
            << BoxBehaviour::Garbage << "COM7" << false
            << "Probe COM7: 17 bytes in {t}s but no RV match \\(first 64 hex: fe 7f 13 80 c3 28 a1 7e 8f 00 e2 82 fd ff "
               "0d 4a 9c\\)"
            << true;
        // Open failures end the probe early, so neither row checks the whole timeout.
        QTest::newRow("port held by another program")
            << BoxBehaviour::PortHeld << "COM7" << false << "Probe COM7: open failed after {t}s \\(PermissionError: .+\\)"
            << false;
        QTest::newRow("port not present")
            << BoxBehaviour::Normal << "COM9" << false
            << "Probe COM9: open failed after {t}s \\(DeviceNotFoundError: .+\\)" << false;
    }
    void outcome_and_line() {
        QFETCH(BoxBehaviour, behaviour);
        QFETCH(QString, device);
        QFETCH(bool, matched);
        QFETCH(QString, line);
        QFETCH(bool, whole_timeout);

        test::SessionHarness bench(test::TimingPreset::serial_fast);

        bench.begin();
        sim::BoxOptions options;
        options.behaviour = behaviour;
        sim::BoxEmulator& box = bench.world.addBox(options);
        QVERIFY(box.isRunning());

        ProbeRecord record;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(probe_port_for_orvi(device, 115200, std::nullopt, record.fn()), matched);
        const double seconds = clock.nsecsElapsed() / 1e9;

        QCOMPARE(record.lines.size(), 1);
        // QString(line) is copied because replace works in place; ^ and $ make the line match as a
        // whole.
        const QRegularExpression pattern(QStringLiteral("^%1$").arg(QString(line).replace("{t}", ELAPSED)));
        QVERIFY2(pattern.match(record.lines.first().first).hasMatch(), qPrintable(record.lines.first().first));
        QCOMPARE(record.lines.first().second, matched ? LogTag::info : LogTag::warn);
        // Only a device that answers something other than a version is listened to for the whole timeout.
        if (whole_timeout) QVERIFY(seconds >= timings().probe_timeout);
        if (matched) QVERIFY(seconds < timings().probe_timeout);
        // A box that was opened received GV and nothing else. The held port and COM9 are skipped,
        // since there the box is not the port that was opened.
        if (device == box.device() && behaviour != BoxBehaviour::PortHeld) QCOMPARE(box.receivedBytes(), GV_CMD);
    }

    void box_leaving_mid_probe_fails_at_tx_rx() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        Timings t = timings();
        // A silent box would otherwise hold the probe the full 5 s; ending under 4 s proves the
        // port failure ended it.
        t.probe_timeout = 5.0;  // the failure must end the probe, not the timeout
        set_timings(t);
        sim::BoxOptions options;
        options.behaviour = BoxBehaviour::Silent;
        sim::BoxEmulator& box = bench.world.addBox(options);

        ProbeRecord record;
        bool matched = true;
        QElapsedTimer clock;
        clock.start();
        auto thread = test::start_thread([&] { matched = probe_port_for_orvi(QStringLiteral("COM7"), 115200, std::nullopt, record.fn()); });
        // The unplug waits until the box has seen GV, so it falls during the read and not before
        // the open.
        QTRY_COMPARE_WITH_TIMEOUT(box.gvCount(), 1, 30000);
        box.unplug();
        QVERIFY(thread->wait(10000));

        QVERIFY(!matched);
        QVERIFY(clock.nsecsElapsed() / 1e9 < 4.0);
        QCOMPARE(record.lines.size(), 1);
        const QRegularExpression pattern(
            QStringLiteral("^Probe COM7: TX/RX failed after %1s \\((ReadError|ResourceError): .+\\)$").arg(ELAPSED));
        QVERIFY2(pattern.match(record.lines.first().first).hasMatch(), qPrintable(record.lines.first().first));
        QCOMPARE(record.lines.first().second, LogTag::warn);
    }

    void without_log_function_nothing_is_logged() {
        test::SessionHarness bench(test::TimingPreset::serial_fast);
        bench.begin();
        bench.world.addBox();
        // Without a log function, the probe still gives its verdict for a present box and for an
        // absent port.
        QVERIFY(probe_port_for_orvi(QStringLiteral("COM7")));
        QVERIFY(!probe_port_for_orvi(QStringLiteral("COM8")));
        // The session buffer holds only its start line, so neither probe wrote to it.
        QVERIFY(bench.session->buffered_entries().size() == 1);  // the session start line only
    }
};

QTEST_GUILESS_MAIN(TestProbe)
#include "test_probe.moc"
