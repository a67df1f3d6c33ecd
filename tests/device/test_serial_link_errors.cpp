// A serial read that meets a failure keeps it: Qt on Windows records a failed read on an unplugged box and
// then overwrites it with a time-out at the wait's deadline. The link reports the first failure that is
// not a time-out, so the probe and step 7 log the serial error instead of "no response".
#include "device/serial_link.h"
#include "support/session_harness.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// The failure as Qt reports it on Windows when the box leaves USB: announced while a read waits, once.
void report_a_read_failure_once(SerialLink& link, bool& reported) {
    QObject::connect(link.port(), &QSerialPort::readyRead, link.port(), [&link, &reported] {
        if (reported) return;
        reported = true;
        Q_EMIT link.port()->errorOccurred(QSerialPort::ReadError);
    });
}

}  // namespace

class TestSerialLinkErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_failure_followed_by_a_time_out_is_reported_as_the_failure() {
        SessionHarness bench(TimingPreset::serial_fast);
        bench.begin();
        bench.world.addBox();
        SerialLink link;
        link.open(QStringLiteral("COM7"), 115200, 0.3);
        // The failure as Qt reports it on Windows: announced while the read waits; the wait then runs
        // into its deadline and the port's error becomes a time-out.
        bool reported = false;
        report_a_read_failure_once(link, reported);
        link.write(QByteArrayLiteral("GV\r\n"));
        link.wait_written();
        QByteArray buffer;
        try {
            link.read(buffer, 4096);
            QFAIL("the read reported no failure");
        } catch (const SerialError& error) {
            QCOMPARE(error.kind(), QStringLiteral("ReadError"));
            QVERIFY2(error.message().startsWith(QStringLiteral("read failed: ")), qPrintable(error.message()));
        }
        QVERIFY(reported);
        QVERIFY(buffer.contains("RV,"));  // what arrived before the failure stays

        // The next read starts afresh: a plain time-out is the normal end of a read.
        QByteArray more;
        QCOMPARE(link.read(more, 16), qint64(0));
    }

    // Qt's Windows backend reports the failure and then goes on waiting to the deadline. The read waits in
    // short slices and ends on the first failure, not at the end of its window.
    void a_failure_during_a_long_window_ends_the_read_at_once() {
        SessionHarness bench(TimingPreset::serial_fast);
        bench.begin();
        bench.world.addBox();
        SerialLink link;
        link.open(QStringLiteral("COM7"), 115200, 30.0);
        bool reported = false;
        report_a_read_failure_once(link, reported);
        link.write(QByteArrayLiteral("GV\r\n"));
        link.wait_written();
        QElapsedTimer clock;
        clock.start();
        QByteArray buffer;
        QVERIFY_THROWS_EXCEPTION(SerialError, link.read(buffer, 4096));
        QVERIFY(reported);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // The real course after DPL: the box acknowledges, then leaves USB and hangs up. A read with a long
    // window that is waiting at that moment ends when the port fails.
    void a_read_after_the_box_hangs_up_ends_quickly() {
        SessionHarness bench(TimingPreset::serial_fast);
        bench.begin();
        sim::BoxOptions options;
        options.detachDelayMs = 200;
        bench.world.addBox(options);
        SerialLink link;
        link.open(QStringLiteral("COM7"), 115200, 30.0);
        link.write(QByteArrayLiteral("DPL\r"));
        link.wait_written();
        QElapsedTimer clock;
        clock.start();
        QByteArray buffer;
        bool failed = false;
        try {
            link.read(buffer, 4096);
        } catch (const SerialError&) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(buffer.contains("OK DPL On"));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void a_plain_time_out_is_no_failure() {
        SessionHarness bench(TimingPreset::serial_fast);
        bench.begin();
        sim::BoxOptions options;
        options.behaviour = sim::BoxBehaviour::Silent;
        bench.world.addBox(options);
        SerialLink link;
        link.open(QStringLiteral("COM7"), 115200, 0.1);
        QByteArray buffer;
        QCOMPARE(link.read(buffer, 16), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestSerialLinkErrors)
#include "test_serial_link_errors.moc"
