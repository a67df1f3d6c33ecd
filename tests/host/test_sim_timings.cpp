// The sim flavours' timing variable: what a harness writes reaches the named timings, and a typo stops the
// run instead of leaving a product limit in place unnoticed.
#include "host/sim_timings.h"

#include <QTest>

using namespace orvi;

class TestSimTimings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The spec is semicolon-separated name=value pairs, and a space after a semicolon is
    // tolerated. A list value separates its items with '/'. Only the named fields change.
    void values_reach_their_timings() {
        Timings t;
        QString error;
        QVERIFY2(apply_timing_overrides(t, QStringLiteral("dfu_wait_timeout=5; scan_interval_ms=100;gv_attempts=0.2/0.3;dpl_step_limit=1.5"),
                                        &error),
                 qPrintable(error));
        QCOMPARE(t.dfu_wait_timeout, 5.0);
        QCOMPARE(t.scan_interval_ms, 100);
        QCOMPARE(t.dpl_step_limit, 1.5);
        QCOMPARE(t.gv_attempts, (QList<double>{0.2, 0.3}));
        QCOMPARE(t.cli_timeout_s, Timings{}.cli_timeout_s);  // untouched
    }

    // Each spec must be refused. The named column is the text the error message must contain: the
    // bad name for a typo, or the bad value.
    void malformed_settings_change_nothing_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("named");
        // A valid setting comes before the typo, yet dfu_wait_timeout keeps its default (checked
        // below). A failing spec therefore applies nothing, not even its leading valid pairs.
        QTest::newRow("unknown name") << "dfu_wait_timeout=5;dfu_wait_timout=1" << "dfu_wait_timout";
        QTest::newRow("no value") << "dfu_wait_timeout" << "dfu_wait_timeout";
        QTest::newRow("not a number") << "dfu_wait_timeout=soon" << "soon";
        QTest::newRow("negative") << "cli_timeout_s=-1" << "-1";
        QTest::newRow("bad list item") << "gv_attempts=0.2//0.3" << "gv_attempts";
        // "inf" can be read as a number, but it is refused because it is not finite.
        QTest::newRow("not finite") << "scan_timeout_s=inf" << "inf";
    }
    void malformed_settings_change_nothing() {
        QFETCH(QString, spec);
        QFETCH(QString, named);
        Timings t;
        QString error;
        QVERIFY(!apply_timing_overrides(t, spec, &error));
        QVERIFY2(error.contains(named), qPrintable(error));
        QCOMPARE(t.dfu_wait_timeout, Timings{}.dfu_wait_timeout);
    }
};

QTEST_GUILESS_MAIN(TestSimTimings)
#include "test_sim_timings.moc"
