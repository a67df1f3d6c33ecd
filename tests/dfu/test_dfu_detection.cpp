// DFU detection against the Windows tool stand-ins run as real child processes: the four methods, the
// method cache and the rate limits (checked through the stand-ins' argument logs), the all-method probe's
// texts, and the two waits driven by a test clock so that their ticks need no real seconds.
#include "device/ports.h"
#include "dfu/dfu_detection.h"
#include "support/sim_host.h"
#include "support/test_platform.h"
#include "host/windows_tools.h"

#include <QDir>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

const QString PNPUTIL = QStringLiteral("pnputil");
const QString POWERSHELL = QStringLiteral("powershell");
const QString WMIC = QStringLiteral("wmic");
const QString CFGMGR = QStringLiteral("cfgmgr");

// The box in application mode: COM7 with VID 0483 and PID 5740.
sim::PortLine box_port() {
    return {QStringLiteral("COM7"), QStringLiteral("STMicroelectronics Virtual COM Port (COM7)"), QStringLiteral("0483"),
            QStringLiteral("5740"), QStringLiteral("/dev/null")};
}

// A bootloader entry on COM9 under PID df11; putting it in the ports file lets the port-list
// method and, when switched on, the simulated query see the device.
sim::PortLine dfu_port() {
    return {QStringLiteral("COM9"), QStringLiteral("STM32 BOOTLOADER"), QStringLiteral("0483"), QStringLiteral("df11"),
            QString()};
}

}  // namespace

class TestDfuDetection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void methods_data();
    void methods();
    void first_hit_is_cached_and_spared_its_rate_limit();
    void cache_keeps_the_order_of_preference_data();
    void cache_keeps_the_order_of_preference();
    void in_process_query_data();
    void in_process_query();
    void in_process_query_sees_the_box_in_dfu_mode_data();
    void in_process_query_sees_the_box_in_dfu_mode();
    void in_process_hit_runs_no_tool();
    void instance_id_match_data();
    void instance_id_match();
    void second_poll_skips_rate_limited_methods();
    void cached_method_that_misses_falls_back_without_rerunning();
    void port_list_hit_runs_no_tool();
    void probe_all_data();
    void probe_all();
    void probe_all_ignores_cache_and_rate_limits();
    void wait_snapshots_data();
    void wait_snapshots();
    void wait_reports_vcp_state_only_on_change();
    void wait_ends_on_abort();

private:
    int runs(const QString& tool) const { return world_->toolLog(tool).size(); }
    // Replaces whatever the ports file lists for COM7 and COM9 with the given lines; an empty list
    // takes both away.
    void set_ports(const QList<sim::PortLine>& lines) {
        QVERIFY(sim::simfiles::replacePortLines(world_->root(), {QStringLiteral("COM7"), QStringLiteral("COM9")},
                                                lines));
    }
    // Every tool gone: passes of the waits cost nothing.
    void remove_tools() {
        // The in-process query is not among these; its mode stays as the test set it.
        for (const QString& tool : {PNPUTIL, POWERSHELL, WMIC}) QVERIFY(world_->removeTool(tool));
    }

    // Owns the simulated host for one test; recreated in init and dropped in cleanup.
    std::unique_ptr<sim::SimWorld> world_;
    // Not owning: the platform itself is handed to set_platform, and this pointer lets tests flip
    // its switches and read its query counter.
    TestPlatform* platform_ = nullptr;
    // Test clock read by the detection code through the hook installed in init; tests advance it
    // to step past rate limits or to make wait passes take time.
    double clock_ = 1000.0;
};

// make_world installs a SimPlatform, which is then replaced by a TestPlatform on the same folder
// so that tests can toggle Windows, port failures and the USB query. The detection state is reset
// so that a method cached or rate-limited by an earlier test cannot change this one's runs.
void TestDfuDetection::init() {
    world_ = make_world();
    QVERIFY(world_);
    auto platform = std::make_unique<TestPlatform>(world_->root());
    platform->usb_query = true;
    platform_ = platform.get();
    set_platform(std::move(platform));
    Timings t;
    // A tiny poll interval keeps the waits from sleeping between passes.
    t.wait_poll_interval = 0.001;
    set_timings(t);
    reset_dfu_detection_state();
    clock_ = 1000.0;
    // The lambda captures this; cleanup removes it again before the next test installs its own.
    set_detection_clock_for_testing([this] { return clock_; });
    // The in-process query is switched off here so that the tool-based methods run end to end; the tests
    // of the query switch it on.
    world_->setToolMode(CFGMGR, QStringLiteral("absent"));
}

void TestDfuDetection::cleanup() {
    // Hook removed and state reset first, so nothing cached here reaches the next test; default
    // timings are restored last.
    set_detection_clock_for_testing({});
    reset_dfu_detection_state();
    world_.reset();
    set_timings(Timings{});
}

void TestDfuDetection::methods_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("box");   // box/state mode
    QTest::addColumn<QString>("mode");  // tool mode; "removed": missing; "not-windows"
    QTest::addColumn<bool>("present");

    for (const QString& method : {PNPUTIL, POWERSHELL, WMIC}) {
        const QByteArray m = method.toLatin1();
        QTest::newRow((m + ": device in DFU").constData()) << method << "dfu" << "" << true;
        QTest::newRow((m + ": device in app mode").constData()) << method << "app" << "" << false;
        QTest::newRow((m + ": tool blind to it").constData()) << method << "dfu" << "blind" << false;
        QTest::newRow((m + ": tool fails").constData()) << method << "dfu" << "fail" << false;
        QTest::newRow((m + ": tool hangs").constData()) << method << "dfu" << "hang" << false;
        QTest::newRow((m + ": tool missing").constData()) << method << "dfu" << "removed" << false;
        QTest::newRow((m + ": not Windows").constData()) << method << "dfu" << "not-windows" << false;
    }
    // Rows only powershell has: a broken one (its probe text reads "failed (rc=2)") and a stub
    // that exits 0 for any script.
    QTest::newRow("powershell: cannot run") << POWERSHELL << "dfu" << "broken" << false;
    // A powershell.exe that exits 0 for anything (Wine's stub, a replaced one) says nothing about the box.
    QTest::newRow("powershell: stub exits 0 without the marker") << POWERSHELL << "dfu" << "stub" << false;
    // Even with the box in application mode the stub's answer is false, the same as with the box
    // in DFU.
    QTest::newRow("powershell: stub, no device either") << POWERSHELL << "app" << "stub" << false;
}

void TestDfuDetection::methods() {
    QFETCH(QString, method);
    QFETCH(QString, box);
    QFETCH(QString, mode);
    QFETCH(bool, present);
    Timings t = timings();
    // All three timeouts at 0.5 s, so the "hang" rows end in half a second and report false.
    t.pnputil_detect_timeout = t.powershell_timeout = t.wmic_timeout = 0.5;  // a hanging tool is cut short
    set_timings(t);
    QVERIFY(write_box_state(*world_, box));
    if (mode == QLatin1String("removed")) {
        QVERIFY(world_->removeTool(method));
    } else if (mode == QLatin1String("not-windows")) {
        platform_->windows = false;
    } else {
        world_->setToolMode(method, mode);
    }
    // Each method is called on its own here rather than through dfu_present.
    const bool seen = method == PNPUTIL ? dfu_present_via_pnputil()
                      : method == POWERSHELL ? dfu_present_via_powershell()
                                             : dfu_present_via_wmic();
    QCOMPARE(seen, present);
    if (mode == QLatin1String("not-windows")) QCOMPARE(runs(method), 0);
}

// With only powershell able to see the device, the first poll runs pnputil, then powershell, which
// hits and stops the chain before wmic. 0.25 s later powershell runs again although, as
// second_poll_skips_rate_limited_methods shows, an uncached powershell would still be held back
// then, and pnputil is still asked before it.
void TestDfuDetection::first_hit_is_cached_and_spared_its_rate_limit() {
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    world_->setToolMode(PNPUTIL, QStringLiteral("blind"));
    world_->setToolMode(WMIC, QStringLiteral("blind"));
    QVERIFY(dfu_present());
    QCOMPARE(dfu_last_successful_method().value_or(QString()), POWERSHELL);
    QCOMPARE(runs(PNPUTIL), 1);
    QCOMPARE(runs(POWERSHELL), 1);
    QCOMPARE(runs(WMIC), 0);

    world_->clearToolLogs();
    clock_ += 0.25;
    QVERIFY(dfu_present());
    QCOMPARE(runs(POWERSHELL), 1);  // not held back by its rate limit
    QCOMPARE(runs(PNPUTIL), 1);     // the faster method still comes first
    QCOMPARE(runs(WMIC), 0);
}

// The cached method keeps its place in the order of preference: the faster methods before it are asked
// first (a slow method that once won must not hold the place of a fast one that works again), it runs
// without its rate limit, and whichever method hits becomes the cached one.
void TestDfuDetection::cache_keeps_the_order_of_preference_data() {
    QTest::addColumn<QString>("cached");  // the only method that sees the device on the first poll
    QTest::addColumn<QStringList>("seeing");  // the methods that see it on the second poll, 0.25 s later
    QTest::addColumn<QString>("runs");    // runs on the second poll: cfgmgr pnputil powershell wmic
    QTest::addColumn<QString>("now_cached");

    // Example: powershell cached, then pnputil sees it again: the query is asked once, pnputil
    // runs and hits, so powershell and wmic never run ("1 1 0 0") and pnputil becomes the cached
    // method.
    QTest::newRow("powershell cached, pnputil sees it again") << POWERSHELL << QStringList{PNPUTIL, POWERSHELL} << "1 1 0 0" << PNPUTIL;
    // When the query sees it, it is asked before every tool, so no tool runs.
    QTest::newRow("powershell cached, the query sees it") << POWERSHELL << QStringList{CFGMGR, POWERSHELL} << "1 0 0 0" << CFGMGR;
    // Alone, powershell runs only after pnputil missed; wmic is never reached.
    QTest::newRow("powershell cached and alone") << POWERSHELL << QStringList{POWERSHELL} << "1 1 1 0" << POWERSHELL;
    QTest::newRow("pnputil cached, the query sees it") << PNPUTIL << QStringList{CFGMGR, PNPUTIL} << "1 0 0 0" << CFGMGR;
    QTest::newRow("pnputil cached and alone") << PNPUTIL << QStringList{PNPUTIL} << "1 1 0 0" << PNPUTIL;
    // Uncached powershell is still within its rate limit 0.25 s after the first poll, so it is
    // skipped, and the cached wmic runs despite its own.
    QTest::newRow("wmic cached and alone: powershell still rate-limited") << WMIC << QStringList{WMIC} << "1 1 0 1" << WMIC;
    // powershell would see the device but is skipped by its rate limit, so wmic keeps the cache.
    QTest::newRow("wmic cached, powershell sees it but waits its turn") << WMIC << QStringList{POWERSHELL, WMIC} << "1 1 0 1" << WMIC;
    // The query comes first and hits, so nothing else is tried.
    QTest::newRow("query cached") << CFGMGR << QStringList{CFGMGR, PNPUTIL} << "1 0 0 0" << CFGMGR;
}

void TestDfuDetection::cache_keeps_the_order_of_preference() {
    QFETCH(QString, cached);
    QFETCH(QStringList, seeing);
    QFETCH(QString, runs);
    QFETCH(QString, now_cached);
    // Who sees the device: the query and the tools through their modes, the port list through the ports file.
    const auto let_see = [this](const QStringList& methods) {
        world_->setToolMode(CFGMGR, methods.contains(CFGMGR) ? QString() : QStringLiteral("blind"));
        // The simulated query reads the ports file, so it sees the device only when the DFU line
        // is there; the port list could see that line too, but in these rows the query, asked
        // first, is the method that ends up cached.
        set_ports(methods.contains(CFGMGR) ? QList<sim::PortLine>{dfu_port()} : QList<sim::PortLine>{});
        for (const QString& tool : {PNPUTIL, POWERSHELL, WMIC}) {
            world_->setToolMode(tool, methods.contains(tool) ? QString() : QStringLiteral("blind"));
        }
    };
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    let_see({cached});
    QVERIFY(dfu_present());
    QCOMPARE(dfu_last_successful_method().value_or(QString()), cached);

    let_see(seeing);
    world_->clearToolLogs();
    // Counters start from zero so that the expected string covers the second poll only.
    platform_->usb_queries = 0;
    // 0.25 s: past pnputil's rate limit but within that of powershell and wmic, as
    // second_poll_skips_rate_limited_methods also expects.
    clock_ += 0.25;
    QVERIFY(dfu_present());
    // Built in the same order as the row's runs column: query count, then pnputil, powershell,
    // wmic.
    const QString counted = QStringLiteral("%1 %2 %3 %4")
                                .arg(platform_->usb_queries.load())
                                .arg(this->runs(PNPUTIL))
                                .arg(this->runs(POWERSHELL))
                                .arg(this->runs(WMIC));
    QCOMPARE(counted, runs);
    QCOMPARE(dfu_last_successful_method().value_or(QString()), now_cached);
}

// Windows' Plug and Play lists the box in its bootloader as a present USB device whether or not a serial
// port list shows it, and with or without its driver: so does the simulated query.
void TestDfuDetection::in_process_query_sees_the_box_in_dfu_mode_data() {
    QTest::addColumn<QString>("box_mode");
    QTest::addColumn<bool>("driver");
    QTest::addColumn<bool>("present");
    QTest::newRow("bootloader, driver bound") << "dfu" << true << true;
    QTest::newRow("bootloader, no driver") << "dfu" << false << true;
    QTest::newRow("application firmware") << "app" << true << false;
    QTest::newRow("unplugged") << "gone" << true << false;
}

void TestDfuDetection::in_process_query_sees_the_box_in_dfu_mode() {
    QFETCH(QString, box_mode);
    QFETCH(bool, driver);
    QFETCH(bool, present);
    // Tools gone and the query switched on, so only the query can answer; the ports file shows
    // only the application port, so the bootloader rows are answered without any DFU line in the
    // port list.
    remove_tools();
    world_->setToolMode(CFGMGR, QString());
    set_ports({box_port()});
    sim::BoxStateFile state;
    state.mode = box_mode;
    state.driver = driver;
    state.version = QStringLiteral("0.310");
    state.device = QStringLiteral("COM7");
    QVERIFY(sim::simfiles::writeState(world_->root(), state));
    // The probe's first entry is the query's, so its text must agree with the direct call.
    QCOMPARE(dfu_present_via_cfgmgr(), present);
    QCOMPARE(diag_dfu_probe_all().value(0).second,
             present ? QStringLiteral("FOUND (matched 'USB\\VID_0483&PID_DF11')")
                     : QStringLiteral("not found (no present device under 'USB\\VID_0483&PID_DF11')"));
}

void TestDfuDetection::in_process_query_data() {
    QTest::addColumn<QString>("mode");  // tools/cfgmgr.mode
    QTest::addColumn<bool>("dfu_listed");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("probe");

    QTest::newRow("device present") << "" << true << true << "FOUND (matched 'USB\\VID_0483&PID_DF11')";
    QTest::newRow("device absent") << "" << false << false << "not found (no present device under 'USB\\VID_0483&PID_DF11')";
    // "absent" means there is no query at all: false, and the probe reports it skipped rather than
    // not found.
    QTest::newRow("no such query") << "absent" << true << false << "skipped (no in-process device query)";
    // A failing query gives false too, but the probe reports the error with its type and text.
    QTest::newRow("query fails") << "fail" << true << false << "ERROR: OSError: CM_Get_Device_ID_ListW failed (CONFIGRET 0x1)";
}

void TestDfuDetection::in_process_query() {
    QFETCH(QString, mode);
    QFETCH(bool, dfu_listed);
    QFETCH(bool, present);
    QFETCH(QString, probe);
    remove_tools();
    world_->setToolMode(CFGMGR, mode);
    // dfu_listed is what differs between the first two rows, and it alone flips the query's
    // answer.
    set_ports(dfu_listed ? QList<sim::PortLine>{box_port(), dfu_port()} : QList<sim::PortLine>{box_port()});
    QCOMPARE(dfu_present_via_cfgmgr(), present);
    const auto results = diag_dfu_probe_all();
    // The query is the probe's first entry.
    QCOMPARE(results.value(0).first, CFGMGR);
    QCOMPARE(results.value(0).second, probe);
}

// The in-process query on Windows compares every present USB instance id with this rule.
void TestDfuDetection::instance_id_match_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("match");
    QTest::newRow("the device") << "USB\\VID_0483&PID_DF11\\2062368B5431" << true;
    QTest::newRow("any case") << "usb\\vid_0483&pid_df11\\2062368b5431" << true;
    // The id may go on after the product id with "&" (an interface) or "\" (a serial), or stop
    // right there; another digit, as in DF110, makes a different id.
    QTest::newRow("an interface of it") << "USB\\VID_0483&PID_DF11&MI_00\\6&1A2B3C4D&0&0000" << true;
    QTest::newRow("the id alone") << "USB\\VID_0483&PID_DF11" << true;
    QTest::newRow("a longer product id") << "USB\\VID_0483&PID_DF110\\1" << false;
    QTest::newRow("the box's COM port") << "USB\\VID_0483&PID_5740\\1" << false;
    // It must start with the USB bus: an HID id, or one with the pair further in, does not match.
    QTest::newRow("another bus") << "HID\\VID_0483&PID_DF11\\1" << false;
    QTest::newRow("the id inside another") << "USB\\ROOT_HUB30\\VID_0483&PID_DF11" << false;
}

void TestDfuDetection::instance_id_match() {
    QFETCH(QString, id);
    QFETCH(bool, match);
    // Arguments after the id: the vendor and product ids to look for.
    QCOMPARE(usb_instance_id_matches(id, 0x0483, 0xdf11), match);
}

// With the query switched on and seeing the device, dfu_present settles on it before any tool is
// launched.
void TestDfuDetection::in_process_hit_runs_no_tool() {
    world_->setToolMode(CFGMGR, QString());
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    set_ports({dfu_port()});
    QVERIFY(dfu_present());
    QCOMPARE(dfu_last_successful_method().value_or(QString()), CFGMGR);
    QCOMPARE(runs(PNPUTIL) + runs(POWERSHELL) + runs(WMIC), 0);
}

// Nothing to find, so every method runs on the first poll. At +0.25 s only pnputil runs again;
// powershell and wmic wait until +1.0 s. Misses never fill the cache.
void TestDfuDetection::second_poll_skips_rate_limited_methods() {
    QVERIFY(write_box_state(*world_, QStringLiteral("app")));
    QVERIFY(!dfu_present());
    QCOMPARE(runs(PNPUTIL), 1);
    QCOMPARE(runs(POWERSHELL), 1);
    QCOMPARE(runs(WMIC), 1);

    clock_ += 0.25;
    QVERIFY(!dfu_present());
    QCOMPARE(runs(PNPUTIL), 2);
    QCOMPARE(runs(POWERSHELL), 1);
    QCOMPARE(runs(WMIC), 1);

    clock_ += 0.75;  // a full interval since their last attempt
    QVERIFY(!dfu_present());
    QCOMPARE(runs(PNPUTIL), 3);
    QCOMPARE(runs(POWERSHELL), 2);
    QCOMPARE(runs(WMIC), 2);
    QVERIFY(!dfu_last_successful_method());
}

// powershell becomes the cached method, as in first_hit_is_cached_and_spared_its_rate_limit.
void TestDfuDetection::cached_method_that_misses_falls_back_without_rerunning() {
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    world_->setToolMode(PNPUTIL, QStringLiteral("blind"));
    world_->setToolMode(WMIC, QStringLiteral("blind"));
    QVERIFY(dfu_present());
    QCOMPARE(dfu_last_successful_method().value_or(QString()), POWERSHELL);

    // The device is gone for a moment: every other method is tried once, the cached one is not run twice,
    // and the cache survives the miss.
    QVERIFY(write_box_state(*world_, QStringLiteral("gone")));
    world_->clearToolLogs();
    // 2 s clears every rate limit, so each method gets exactly one try.
    clock_ += 2.0;
    QVERIFY(!dfu_present());
    QCOMPARE(runs(POWERSHELL), 1);
    QCOMPARE(runs(PNPUTIL), 1);
    QCOMPARE(runs(WMIC), 1);
    QCOMPARE(dfu_last_successful_method().value_or(QString()), POWERSHELL);

    // Back, but only pnputil sees it now: the faster method finds it before the cached one runs, and
    // becomes the cached method.
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    world_->setToolMode(PNPUTIL, QString());
    world_->setToolMode(POWERSHELL, QStringLiteral("blind"));
    world_->clearToolLogs();
    clock_ += 0.25;
    QVERIFY(dfu_present());
    // pnputil, earlier in the order, hit first, so the cached powershell was never reached.
    QCOMPARE(runs(POWERSHELL), 0);
    QCOMPARE(runs(PNPUTIL), 1);
    QCOMPARE(dfu_last_successful_method().value_or(QString()), PNPUTIL);
}

void TestDfuDetection::port_list_hit_runs_no_tool() {
    set_ports({dfu_port()});
    QVERIFY(dfu_present());
    QCOMPARE(dfu_last_successful_method().value_or(QString()), QStringLiteral("portlist"));
    QCOMPARE(runs(PNPUTIL) + runs(POWERSHELL) + runs(WMIC), 0);
}

// Rows name the method whose text is checked ("key") and the text it must show; "{root}" in a text
// is replaced by the simulated host's folder.
void TestDfuDetection::probe_all_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("tool");  // the tool whose mode is set
    QTest::addColumn<QString>("mode");  // "removed", "not-windows", "ports-fail", "dfu-port" or a tool mode
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString none;
    QTest::newRow("portlist found") << "dfu" << none << "dfu-port" << "portlist" << "FOUND (COM9, STM32 BOOTLOADER)";
    // Only the application port is listed (see probe_all), hence 1 port enumerated and no match.
    QTest::newRow("portlist not found") << "dfu" << none << "" << "portlist" << "not found (1 ports enumerated)";
    // A port failure shows as ERROR with the error's type and message.
    QTest::newRow("portlist error") << "dfu" << none << "ports-fail" << "portlist" << "ERROR: OSError: access denied";
    QTest::newRow("pnputil found") << "dfu" << PNPUTIL << "" << "pnputil" << "FOUND (matched 'VID_0483&PID_DF11')";
    QTest::newRow("pnputil not found")
        << "app" << PNPUTIL << "" << "pnputil" << "not found (rc=0, no 'VID_0483&PID_DF11' in output)";
    QTest::newRow("pnputil fails") << "dfu" << PNPUTIL << "fail" << "pnputil" << "failed (rc=1)";
    QTest::newRow("pnputil hangs") << "dfu" << PNPUTIL << "hang" << "pnputil" << "ERROR: TimeoutExpired";
    QTest::newRow("pnputil missing")
        << "dfu" << PNPUTIL << "removed" << "pnputil" << "ERROR: FileNotFoundError (pnputil not found at {root}/windows/Sysnative/pnputil.exe or "
                                                      "{root}/windows/System32/pnputil.exe)";
    QTest::newRow("powershell found") << "dfu" << POWERSHELL << "" << "powershell" << "FOUND";
    QTest::newRow("powershell not found")
        << "app" << POWERSHELL << "" << "powershell" << "not found (Get-PnpDevice exited 1)";
    QTest::newRow("powershell broken") << "dfu" << POWERSHELL << "broken" << "powershell" << "failed (rc=2)";
    QTest::newRow("powershell stub")
        << "dfu" << POWERSHELL << "stub" << "powershell"
        << "not found (exit 0 without the line 'ORVI-DFU-PRESENT': not the presence script's answer)";
    QTest::newRow("powershell missing")
        << "dfu" << POWERSHELL << "removed" << "powershell" << "ERROR: FileNotFoundError (powershell not found at "
                                                            "{root}/windows/System32/WindowsPowerShell/v1.0/powershell.exe or "
                                                            "{root}/Program Files/PowerShell/7/pwsh.exe)";
    QTest::newRow("wmic found") << "dfu" << WMIC << "" << "wmic" << "FOUND";
    QTest::newRow("wmic not found") << "app" << WMIC << "" << "wmic" << "not found (rc=0, no 'DF11' and '0483' both present)";
    QTest::newRow("wmic fails") << "dfu" << WMIC << "fail" << "wmic" << "failed (rc=1)";
    QTest::newRow("wmic missing (Windows 11 24H2)")
        << "dfu" << WMIC << "removed" << "wmic" << "ERROR: FileNotFoundError (wmic not found at {root}/windows/Sysnative/wbem/WMIC.exe or "
                                                "{root}/windows/System32/wbem/WMIC.exe)";
    for (const QString& tool : {PNPUTIL, POWERSHELL, WMIC}) {
        QTest::newRow(qPrintable(tool + QStringLiteral(" not Windows")))
            << "dfu" << tool << "not-windows" << tool << "skipped (not Windows)";
    }
}

void TestDfuDetection::probe_all() {
    QFETCH(QString, box);
    QFETCH(QString, tool);
    QFETCH(QString, mode);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    Timings t = timings();
    t.pnputil_detect_timeout = t.powershell_timeout = t.wmic_timeout = 0.5;
    set_timings(t);
    QVERIFY(write_box_state(*world_, box));
    // Every row starts with the application port listed; dfu-port replaces it with the bootloader
    // line.
    set_ports({box_port()});
    if (mode == QLatin1String("dfu-port")) set_ports({dfu_port()});
    else if (mode == QLatin1String("ports-fail")) platform_->port_failure = PlatformError(QStringLiteral("OSError"), QStringLiteral("access denied"));
    else if (mode == QLatin1String("not-windows")) platform_->windows = false;
    else if (mode == QLatin1String("removed")) QVERIFY(world_->removeTool(tool));
    else if (!tool.isEmpty()) world_->setToolMode(tool, mode);

    const auto results = diag_dfu_probe_all();
    QStringList keys;
    for (const auto& entry : results) keys << entry.first;
    // The probe reports every method, in the order of dfu_method_keys, whatever the row; the
    // expected text is then found by the key's position.
    QCOMPARE(keys, dfu_method_keys());
    // A missing tool names where it was looked for ({root}: the simulated host's folder), never PATH.
    QCOMPARE(QDir::fromNativeSeparators(results.at(dfu_method_keys().indexOf(key)).second),
             expected.replace(QLatin1String("{root}"), QDir::fromNativeSeparators(world_->root())));
}

void TestDfuDetection::probe_all_ignores_cache_and_rate_limits() {
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    QVERIFY(dfu_present());  // caches pnputil
    diag_dfu_probe_all();
    diag_dfu_probe_all();
    // Each probe runs all three tools with no time passed: 1 + 2 pnputil runs, and 2 each for
    // powershell and wmic, which dfu_present never reached; the probes leave the cache as it was.
    QCOMPARE(runs(PNPUTIL), 3);
    QCOMPARE(runs(POWERSHELL), 2);
    QCOMPARE(runs(WMIC), 2);
    QCOMPARE(dfu_last_successful_method().value_or(QString()), PNPUTIL);
}

void TestDfuDetection::wait_snapshots_data() {
    QTest::addColumn<double>("pass_length");  // seconds the test clock moves per pass
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QList<int>>("snapshots");
    QList<int> every_tick;
    for (int tick = 0; tick <= 17; ++tick) every_tick << tick;
    // One-second passes report every tick from 0 to 17 and snapshot at each multiple of 5.
    QTest::newRow("short passes") << 1.0 << every_tick << QList<int>{0, 5, 10, 15};
    // With 1.5-s passes the elapsed times are 0, 1.5, 3.0, 4.5 … so progress reports their whole
    // seconds 0, 1, 3, 4 … up to 16.5 s, after which 18 s passes the 17.5-s end. Snapshots fall at
    // 0, 6 and 12, each at least 5 ticks after the last; 10 (at 10.5 s) is only 4 after 6.
    QTest::newRow("slow passes skip ticks")
        << 1.5 << QList<int>{0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16} << QList<int>{0, 6, 12};
}

void TestDfuDetection::wait_snapshots() {
    QFETCH(double, pass_length);
    QFETCH(QList<int>, progress);
    QFETCH(QList<int>, snapshots);
    remove_tools();
    QList<int> seen_progress;
    QStringList seen_snapshots;
    DfuWaitCallbacks cb;
    cb.progress = [&](int tick) { seen_progress << tick; };
    cb.usb_snapshot = [&](int tick) { seen_snapshots << QStringLiteral("usb@%1").arg(tick); };
    cb.full_snapshot = [&](int tick) { seen_snapshots << QStringLiteral("full@%1").arg(tick); };
    cb.verbose_probe = [&](int tick) { seen_snapshots << QStringLiteral("probe@%1").arg(tick); };
    // The second argument is asked each pass whether to stop; here it never does, and advancing
    // the clock is what makes the pass take time. The last argument, 5.0, is the spacing of the
    // expected snapshots.
    const bool found = wait_for_dfu(
        17.5,
        [&] {
            clock_ += pass_length;
            return false;
        },
        cb, 5.0);
    QVERIFY(!found);
    QCOMPARE(seen_progress, progress);
    // Each snapshot tick expects its three callbacks in this order: USB, full, then the verbose
    // probe.
    QStringList expected;
    for (int tick : snapshots) {
        expected << QStringLiteral("usb@%1").arg(tick) << QStringLiteral("full@%1").arg(tick)
                 << QStringLiteral("probe@%1").arg(tick);
    }
    QCOMPARE(seen_snapshots, expected);
}

void TestDfuDetection::wait_reports_vcp_state_only_on_change() {
    // Tools gone and the query absent, so only the port list can end the wait.
    remove_tools();
    set_ports({box_port()});
    QStringList states;
    DfuWaitCallbacks cb;
    cb.vcp_to_track = QStringLiteral("COM7");
    cb.vcp_state = [&](int tick, bool present) {
        states << QStringLiteral("%1:%2").arg(tick).arg(present ? "present" : "GONE");
    };
    // Ports file changes driven from progress: COM7 goes at tick 3, returns at 6, and at 8 the
    // bootloader line appears and ends the wait.
    cb.progress = [&](int tick) {
        if (tick == 3) set_ports({});
        if (tick == 6) set_ports({box_port()});
        if (tick == 8) set_ports({box_port(), dfu_port()});
    };
    const bool found = wait_for_dfu(
        20.0,
        [&] {
            clock_ += 0.5;
            return false;
        },
        cb);
    QVERIFY(found);
    // No entry for tick 8: COM7 is still there, so its state has not changed.
    QCOMPARE(states, QStringList({"0:present", "3:GONE", "6:present"}));
    QCOMPARE(dfu_last_successful_method().value_or(QString()), QStringLiteral("portlist"));
}

// An abort answering true at once stops the wait before any progress tick and makes it return
// false, even with a 20-s timeout.
void TestDfuDetection::wait_ends_on_abort() {
    set_ports({});
    int progress_calls = 0;
    DfuWaitCallbacks cb;
    cb.progress = [&](int) { ++progress_calls; };
    QVERIFY(!wait_for_dfu(20.0, [] { return true; }, cb));
    QCOMPARE(progress_calls, 0);
}

QTEST_GUILESS_MAIN(TestDfuDetection)
#include "test_dfu_detection.moc"
