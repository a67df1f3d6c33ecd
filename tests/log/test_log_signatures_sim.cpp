// Each way a session can end, produced by a real session against the box emulator and the stand-ins with
// short timings, then read back from the log file: explained by its own signature and by no other; and one
// log holding a session of every kind, read at once, names each kind once.
#include "log/log_reader.h"
#include "support/session_harness.h"

#include <QFile>
#include <QTest>
#include <functional>

using namespace orvi;
using namespace orvi::test;

namespace {

using Arrange = std::function<void(sim::BoxOptions&, Timings&, sim::SimWorld&)>;
using During = std::function<void(SessionHarness&)>;

// These are filled by the data-driven test and read by the last slot. That slot runs after every
// row because Qt runs slots in the order they are declared; a row only adds its log after all its
// checks pass, since a failed check returns early.
QString all_logs;         // every row's session, in row order
QStringList all_kinds;    // the signature each row expects

}  // namespace
// The declarations let std::function values be stored in QTest data columns and fetched again.
Q_DECLARE_METATYPE(Arrange)
Q_DECLARE_METATYPE(During)

class TestLogSignaturesSim : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void each_kind_is_explained_by_its_own_signature_data();
    void each_kind_is_explained_by_its_own_signature();
    void one_log_of_every_kind_names_each_once();
};

// Each row has three parts. Arrange changes the box options, a copy of the timings and the
// simulated world before the session starts; During acts on the running session; the last column
// is the one signature the log must give.
void TestLogSignaturesSim::each_kind_is_explained_by_its_own_signature_data() {
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<During>("during");
    QTest::addColumn<QString>("signature");
    const Arrange none = [](sim::BoxOptions&, Timings&, sim::SimWorld&) {};
    // An empty std::function: the test checks it before calling, so rows without it just wait for
    // the worker.
    const During nothing;
    // One second of DFU wait makes the rows with a silent box, garbage on the port or no DFU
    // device fail quickly.
    const auto short_dfu_wait = [](Timings& t) { t.dfu_wait_timeout = 1.0; };

    QTest::newRow("legacy box") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld&) {
        o.behaviour = sim::BoxBehaviour::LegacyVersion;
    }) << nothing << "legacy_box";
    QTest::newRow("port held") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld&) {
        o.behaviour = sim::BoxBehaviour::PortHeld;
    }) << nothing << "port_held";
    QTest::newRow("box silent") << Arrange([=](sim::BoxOptions& o, Timings& t, sim::SimWorld&) {
        o.behaviour = sim::BoxBehaviour::Silent;
        short_dfu_wait(t);
    }) << nothing << "box_silent";
    QTest::newRow("garbage on the port") << Arrange([=](sim::BoxOptions& o, Timings& t, sim::SimWorld&) {
        o.behaviour = sim::BoxBehaviour::Garbage;
        short_dfu_wait(t);
    }) << nothing << "garbage_on_port";
    QTest::newRow("no DFU device") << Arrange([=](sim::BoxOptions& o, Timings& t, sim::SimWorld&) {
        // A 60 s delay before the DFU device appears is far past the one-second wait, so it never
        // shows up in time.
        o.dfuAppearDelayMs = 60000;
        short_dfu_wait(t);
    }) << nothing << "dfu_not_found";
    QTest::newRow("driver missing, installation failed") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld& w) {
        o.dfuDriverInstalled = false;
        w.setToolMode(QStringLiteral("pnputil"), QStringLiteral("both-fail"));
    }) << nothing << "driver_install_failed";
    QTest::newRow("DFU device gone after driver installation")
        << Arrange([](sim::BoxOptions& o, Timings& t, sim::SimWorld&) {
               o.dfuDriverInstalled = false;
               t.driver_reenumerate = 1.5;
           })
        << During([](SessionHarness& h) {
               // Waits up to 20 s for the screen to show the install attempt, then unplugs the box
               // while the 1.5 s re-enumeration runs.
               QVERIFY(QTest::qWaitFor([&] { return h.screen_lines().join('\n').contains("attempting silent install"); }, 20000));
               h.world.box().unplug();
           })
        << "dfu_lost_after_driver";
    QTest::newRow("programmer error") << Arrange([](sim::BoxOptions&, Timings&, sim::SimWorld& w) {
        w.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
    }) << nothing << "programmer_error";
    QTest::newRow("programmer timeout") << Arrange([](sim::BoxOptions&, Timings& t, sim::SimWorld& w) {
        w.setToolMode(QStringLiteral("programmer"), QStringLiteral("stall"));
        // The programmer stalls, and a 1.5 s timeout ends it.
        t.cli_timeout_s = 1.5;
    }) << nothing << "programmer_timeout";
    QTest::newRow("box not coming back") << Arrange([](sim::BoxOptions& o, Timings& t, sim::SimWorld&) {
        // The box takes 60 s to boot against a one-second wait for the port to return.
        o.bootDelayMs = 60000;
        t.vcp_wait_timeout = 1.0;
    }) << nothing << "box_not_back";
    QTest::newRow("version not matching") << Arrange([](sim::BoxOptions&, Timings&, sim::SimWorld& w) {
        QVERIFY(w.writeFirmware(sim::SimWorld::makeImage(QStringLiteral("0.318"))));
    }) << nothing << "version_mismatch";
    QTest::newRow("integrity failure") << Arrange([](sim::BoxOptions&, Timings&, sim::SimWorld& w) {
        // The manifest of another image.
        QFile manifest(w.firmwarePath() + QStringLiteral(".sha256"));
        QVERIFY(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 64 'a' characters make a well-formed hash line that does not match the image.
        manifest.write(QByteArray(64, 'a') + "  Norlem_latest.bin\n");
    }) << nothing << "integrity_bad";
    QTest::newRow("graceful abort") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld&) {
        // With a 1.5 s DFU delay the session stays in step 3 long enough for the abort or close to
        // land there.
        o.dfuAppearDelayMs = 1500;
    }) << During([](SessionHarness& h) {
        QVERIFY(h.wait_for_step(3));
        h.session->request_abort();
    }) << "user_abort";
    QTest::newRow("immediate abort") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld&) {
        // A silent box holds the session in step 1, so the abort comes before any later step.
        o.behaviour = sim::BoxBehaviour::Silent;
    }) << During([](SessionHarness& h) {
        QVERIFY(h.wait_for_step(1));
        h.session->request_abort();
    }) << "user_abort_immediate";
    QTest::newRow("window closed") << Arrange([](sim::BoxOptions& o, Timings&, sim::SimWorld&) {
        o.dfuAppearDelayMs = 1500;
    }) << During([](SessionHarness& h) {
        QVERIFY(h.wait_for_step(3));
        // The close must return a value for this row to count.
        QVERIFY(h.session->on_close().has_value());
    }) << "window_closed";
}

void TestLogSignaturesSim::each_kind_is_explained_by_its_own_signature() {
    QFETCH(Arrange, arrange);
    QFETCH(During, during);
    QFETCH(QString, signature);

    SessionHarness h(TimingPreset::session);
    QVERIFY2(h.host.valid(), qPrintable(h.host.error()));
    sim::BoxOptions options;
    // The timings are copied, changed by the row and set back before the box is added and the
    // session begins, so the whole session runs with them.
    Timings t = timings();
    arrange(options, t, h.world);
    set_timings(t);
    h.host.add_box(options);
    h.begin(QStringLiteral("developer"));
    h.launch();
    if (during) during(h);
    // Waits up to 60 s for the worker to finish before the log is read.
    QVERIFY(h.session->wait_for_worker(60000));

    const QString log = h.log_text();
    const LogReading reading = read_log_text(log.toUtf8(), QStringLiteral("orvi_updater.log"));
    QCOMPARE(reading.sessions.size(), 1);
    const ReadSession& s = reading.sessions.first();
    QVERIFY2(session_failed(s), qPrintable(log.right(3000)));
    // Exactly one signature may fit, and it must be the one the row expects.
    QCOMPARE(fitting_signatures(s), QStringList{signature});
    QCOMPARE(s.signature, signature);
    QVERIFY(!s.evidence.isEmpty());
    // Each evidence line number lies inside the session's own line range.
    for (const int n : s.evidence) QVERIFY(n >= s.first_line && n <= s.last_line);
    QVERIFY(!s.explanation.contains(QLatin1Char('{')));
    all_logs += log;
    all_kinds << signature;
}

void TestLogSignaturesSim::one_log_of_every_kind_names_each_once() {
    // When rows are chosen alone, the lists may be empty, and the test skips instead of failing.
    if (all_kinds.isEmpty()) QSKIP("the rows ran alone");
    // A passing session among them, which is not explained.
    QFile recorded(qEnvironmentVariable("ORVI_SOURCE_DIR") + QStringLiteral("/tests/log/fixtures/recorded_session.log"));
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // The passing fixture goes first, so the expected count is one more than the rows. Only failed
    // sessions add to the list of signatures found.
    const QByteArray text = recorded.readAll() + all_logs.toUtf8();
    const LogReading reading = read_log_text(text, QStringLiteral("orvi_updater.log"));
    QCOMPARE(reading.sessions.size(), all_kinds.size() + 1);
    QStringList found;
    for (const ReadSession& s : reading.sessions)
        if (session_failed(s)) found << s.signature;
    QStringList expected = all_kinds;
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
    const QString table = explain_table(reading);
    for (const SignatureInfo& info : known_signatures()) {
        // Each known title appears as " — title" at the end of a line once when some row expected
        // that signature, and not at all otherwise.
        const int times = table.count(QStringLiteral(" — %1\n").arg(info.title));
        QCOMPARE(times, all_kinds.contains(info.id) ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(TestLogSignaturesSim)
#include "test_log_signatures_sim.moc"
