// The diagnostics' tool runs that go side by side: the header's collectors and the all-method DFU probe.
// Real child processes (the stand-ins) in a simulated host, the engine with no window.
#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/diagnostics.h"
#include "session/session_diagnostics.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_world.h"
#include "support/sim_host.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

using namespace orvi;
using orvi::sim::SimWorld;

namespace {

constexpr double kHangLimit = 1.0;      // the hung tool's own limit
constexpr double kNormalLimit = 30.0;   // the others': generous, and far from the hung one's

// Builds limits where every tool waits kNormalLimit, then lowers only the named tool's limits to
// kHangLimit. A name matching no branch, such as the empty string header_collectors_overlap
// passes, lowers none. For example, limits_with("wmic") gives wmic_timeout 1.0 and every other
// limit 30.0.
Timings limits_with(const QString& hung_limit_of) {
    Timings t;
    t.pnputil_detect_timeout = t.pnputil_snapshot_timeout = t.pnputil_drivers_timeout = kNormalLimit;
    t.powershell_timeout = t.wmic_timeout = t.tasklist_timeout = t.cmd_ver_timeout = kNormalLimit;
    t.cli_version_timeout = kNormalLimit;
    // "pnputil" lowers two limits: the drivers one, used by the header's /enum-drivers run, and
    // the detect one, used by the probe's pnputil method. That lets one helper serve both hang
    // tests; pnputil_snapshot_timeout stays at the normal limit.
    if (hung_limit_of == QLatin1String("pnputil")) t.pnputil_drivers_timeout = t.pnputil_detect_timeout = kHangLimit;
    if (hung_limit_of == QLatin1String("tasklist")) t.tasklist_timeout = kHangLimit;
    if (hung_limit_of == QLatin1String("cmd")) t.cmd_ver_timeout = kHangLimit;
    if (hung_limit_of == QLatin1String("powershell")) t.powershell_timeout = kHangLimit;
    if (hung_limit_of == QLatin1String("wmic")) t.wmic_timeout = kHangLimit;
    return t;
}

}  // namespace

class TestDiagnosticsSideBySide : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void hung_header_collector_ends_at_its_limit_and_others_report_data();
    void hung_header_collector_ends_at_its_limit_and_others_report();
    void hung_probe_method_ends_at_its_limit_and_others_report_data();
    void hung_probe_method_ends_at_its_limit_and_others_report();
    void header_collectors_overlap();

private:
    std::unique_ptr<test::SimHost> host_;
    SimWorld* world_ = nullptr;
};

// Each test gets a fresh simulated host with default limits. If the host failed to start, QVERIFY2
// fails the test with the host's own error text before world_ is set.
void TestDiagnosticsSideBySide::init() {
    // Each test sets the tools' limits it needs.
    host_ = std::make_unique<test::SimHost>(Timings{});
    QVERIFY2(host_->valid(), qPrintable(host_->error()));
    world_ = host_->world.get();
}

// world_ borrows from host_->world, so it is cleared before the host that owns it is destroyed.
void TestDiagnosticsSideBySide::cleanup() {
    world_ = nullptr;
    host_.reset();
}

// One row per header collector. For cmd there is no error line to look for: a hung "ver" leaves
// the System section without its Windows line, so that row checks the line's absence instead.
void TestDiagnosticsSideBySide::hung_header_collector_ends_at_its_limit_and_others_report_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("hung_text");  // what the hung tool's section says (empty: no line at all)
    QTest::addColumn<QString>("absent_text");
    QTest::newRow("tasklist") << "tasklist" << "  ERROR: tasklist timed out after 1s" << "";
    QTest::newRow("pnputil /enum-drivers") << "pnputil" << "  ERROR: pnputil /enum-drivers timed out after 1s" << "";
    QTest::newRow("cmd /c ver") << "cmd" << "" << "  Windows:";
}

void TestDiagnosticsSideBySide::hung_header_collector_ends_at_its_limit_and_others_report() {
    QFETCH(QString, tool);
    QFETCH(QString, hung_text);
    QFETCH(QString, absent_text);
    // The limits and the hang mode are set before the header runs. The hung tool is then killed
    // after 1 s while the others keep their 30 s limits.
    set_timings(limits_with(tool));
    world_->setToolMode(tool, QStringLiteral("hang"));
    auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));

    QElapsedTimer clock;
    clock.start();
    log_diagnostics_header(*session);
    const double elapsed = clock.elapsed() / 1000.0;

    const QString text = session->buffered_entries().join(QLatin1Char('\n'));
    // At least 1 s shows the hung tool was waited on up to its limit. Under 30 s shows nothing
    // waited out a normal limit. With tasklist hung, a run of about 1 s passes both.
    QVERIFY2(elapsed >= kHangLimit, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < kNormalLimit, qPrintable(QString::number(elapsed)));  // not the others' limits
    if (!hung_text.isEmpty()) QVERIFY2(text.contains(hung_text), qPrintable(text));
    if (!absent_text.isEmpty()) QVERIFY2(!text.contains(absent_text), qPrintable(text));
    // The others report what they found.
    if (tool != QLatin1String("cmd")) QVERIFY2(text.contains(QStringLiteral("  Windows:     Microsoft Windows")), qPrintable(text));
    if (tool != QLatin1String("tasklist")) QVERIFY2(!text.contains(QStringLiteral("tasklist timed out")), qPrintable(text));
    if (tool != QLatin1String("pnputil")) QVERIFY2(!text.contains(QStringLiteral("ERROR running pnputil")) &&
                                                    !text.contains(QStringLiteral("enum-drivers timed out")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("DIAGNOSTIC INFO — COM ports baseline")), qPrintable(text));
    // The sections keep their order.
    const QStringList sections = {"DIAGNOSTIC INFO — System", "DIAGNOSTIC INFO — STM-related drivers",
                                  "DIAGNOSTIC INFO — STM/DFU-related processes", "DIAGNOSTIC INFO — COM ports baseline"};
    // Each section is searched from where the previous one was found. indexOf from at returns
    // either -1 or a position at or after at, so the check fails when a title is missing or comes
    // before the previous one.
    qsizetype at = 0;
    for (const QString& section : sections) {
        const qsizetype found = text.indexOf(section, at);
        QVERIFY2(found >= at, qPrintable(section));
        at = found;
    }
}

void TestDiagnosticsSideBySide::hung_probe_method_ends_at_its_limit_and_others_report_data() {
    QTest::addColumn<QString>("tool");
    QTest::newRow("powershell") << "powershell";
    QTest::newRow("wmic") << "wmic";
    QTest::newRow("pnputil") << "pnputil";
}

// With no box in the world, every method that is not hung is expected to report "not found". The
// hung one reports the timeout, and the results keep a fixed order of five keys.
void TestDiagnosticsSideBySide::hung_probe_method_ends_at_its_limit_and_others_report() {
    QFETCH(QString, tool);
    set_timings(limits_with(tool));
    world_->setToolMode(tool, QStringLiteral("hang"));

    QElapsedTimer clock;
    clock.start();
    const auto results = diag_dfu_probe_all();
    const double elapsed = clock.elapsed() / 1000.0;

    // The whole probe takes at least the hung method's 1 s limit and less than the others' 30 s,
    // so the hang holds back no other method past its own limit.
    QVERIFY2(elapsed >= kHangLimit && elapsed < kNormalLimit, qPrintable(QString::number(elapsed)));
    QCOMPARE(results.size(), 5);
    const QStringList keys = {"cfgmgr", "portlist", "pnputil", "powershell", "wmic"};
    for (qsizetype i = 0; i < results.size(); ++i) {
        QCOMPARE(results[i].first, keys[i]);
        if (results[i].first == tool) {
            QCOMPARE(results[i].second, QStringLiteral("ERROR: TimeoutExpired"));
        } else {
            QVERIFY2(results[i].second.startsWith(QLatin1String("not found")), qPrintable(results[i].second));
        }
    }
}

// The header's tool runs overlap: with a start-up time of a second each, every run starts before any ends.
void TestDiagnosticsSideBySide::header_collectors_overlap() {
    // An empty name leaves every limit at kNormalLimit, so no run here is cut short.
    set_timings(limits_with(QString()));
    // Each header tool is given a start-up cost of one second. Run one after another they could
    // not overlap, but run side by side they must.
    world_->setCostModel({{QStringLiteral("pnputil"), 1.0}, {QStringLiteral("tasklist"), 1.0}, {QStringLiteral("cmd"), 1.0}});
    world_->clearToolLogs();
    auto session = std::make_shared<UpdateSession>(QStringLiteral("customer"));
    log_diagnostics_header(*session);

    const QList<SimWorld::ToolRun> runs = world_->costTrace();
    QStringList tools;
    for (const auto& run : runs) tools << run.tool;
    // Sorted before comparing because overlapping runs can be recorded in any order; the
    // comparison also proves each tool ran exactly once.
    tools.sort();
    QCOMPARE(tools, QStringList({"cmd", "pnputil", "tasklist"}));  // each once
    // The runs overlap exactly when the latest start comes before the earliest end. Side by side,
    // starts of 0, 0.01 and 0.02 with ends near 1.0 pass, since 0.02 < 1.0. One after another,
    // starts of 0, 1 and 2 with ends of 1, 2 and 3 give last_start 2 against first_end 1, which
    // fails.
    double last_start = 0, first_end = 1e300;
    for (const auto& run : runs) {
        last_start = std::max(last_start, run.start);
        first_end = std::min(first_end, run.end);
    }
    QVERIFY2(last_start < first_end, "the collectors' runs did not overlap");
}

QTEST_GUILESS_MAIN(TestDiagnosticsSideBySide)
#include "test_diagnostics_side_by_side.moc"
