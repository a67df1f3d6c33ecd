// The order of a whole session's log stays what it was when the diagnostics began running side by side:
// each session's log, as the developer face receives it, is compared with a recorded golden copy. Clock
// times, run-dependent texts and the contents of diagnostic blocks (which follow the box's state at the
// moment a tool looked) are masked; what stays is every message, separator and block, in order.
//
// To record the golden copies again (after a deliberate change of the log): ORVI_WRITE_GOLDEN=1.
#include "support/session_harness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <mutex>

using namespace orvi;
using orvi::sim::BoxOptions;

namespace {

// Records the session's log as the developer face receives it: one entry per message, separator or block.
class LogOrderView final : public SessionView {
public:
    void set_step(int, StepState) override {}
    void reset_steps() override {}
    void set_status(const QString&) override {}
    void append_screen_log(const QList<ScreenLogSegment>& segments) override {
        std::lock_guard lock(mutex_);
        if (segments.size() == 2) {
            // A message: its time prefix, then the text. Dim messages (progress ticks, commands, the
            // programmer's chatter) depend on timing and never reach the file.
            if (segments[1].tag != LogTag::dim) entries_ << QStringLiteral("msg  ") + segments[1].text.trimmed();
        } else if (segments.size() == 1 && segments[0].tag == LogTag::section) {
            entries_ << QStringLiteral("sep  ") + segments[0].text.trimmed().split(QLatin1Char('\n')).value(1).trimmed();
        } else {
            entries_ << QStringLiteral("block");
        }
    }
    void show_outcome(const SessionOutcome&) override {
        std::lock_guard lock(mutex_);
        ++outcomes_;
    }
    QStringList entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    int outcomes() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    mutable std::mutex mutex_;
    QStringList entries_;
    int outcomes_ = 0;
};

QString mask(QString entry, const QString& sim_root) {
    entry.replace(sim_root, QStringLiteral("<sim>"));
    static const QList<std::pair<QRegularExpression, QString>> masks = {
        {QRegularExpression(QStringLiteral("cube_version='[^']*'")), QStringLiteral("cube_version='<version>'")},
        {QRegularExpression(QStringLiteral("fw_sha256=\\S+")), QStringLiteral("fw_sha256=<sha>")},
        {QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")), QStringLiteral("<date time>")},
    };
    for (const auto& [re, replacement] : masks) entry.replace(re, replacement);
    return entry;
}

QString golden_path(const QString& name) {
    return QDir(qEnvironmentVariable("ORVI_SOURCE_DIR", QStringLiteral(ORVI_TEST_SOURCE_DIR)))
        .filePath(QStringLiteral("tests/e2e/golden/%1.txt").arg(name));
}

}  // namespace

class TestSessionLogOrder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void passing_session_logs_in_order();
    void dfu_never_seen_session_logs_in_order();

private:
    QStringList run_session(BoxOptions options);
    void compare_with_golden(const QStringList& entries, const QString& name);

    std::unique_ptr<LogOrderView> view_;
    std::unique_ptr<test::SessionHarness> harness_;  // detaches the view before it goes
};

void TestSessionLogOrder::init() {
    harness_ = std::make_unique<test::SessionHarness>(test::TimingPreset::session);
    QVERIFY2(harness_->host.valid(), qPrintable(harness_->host.error()));
}

void TestSessionLogOrder::cleanup() {
    harness_.reset();
    view_.reset();
}

QStringList TestSessionLogOrder::run_session(BoxOptions options) {
    harness_->host.add_box(options);
    harness_->end();  // no session holds the view about to be replaced
    view_ = std::make_unique<LogOrderView>();
    harness_->begin(QStringLiteral("developer"), view_.get());
    harness_->launch();
    if (!harness_->wait_outcome() || view_->outcomes() != 1) return {};
    QStringList entries;
    for (const QString& entry : view_->entries()) entries << mask(entry, harness_->host.root());
    return entries;
}

void TestSessionLogOrder::compare_with_golden(const QStringList& entries, const QString& name) {
    QVERIFY(!entries.isEmpty());
    const QString path = golden_path(name);
    if (qEnvironmentVariableIsSet("ORVI_WRITE_GOLDEN")) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write((entries.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        return;
    }
    QFile in(path);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(path));
    QStringList golden = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    if (!golden.isEmpty() && golden.last().isEmpty()) golden.removeLast();
    for (qsizetype i = 0; i < std::min(golden.size(), entries.size()); ++i) {
        QVERIFY2(entries[i] == golden[i],
                 qPrintable(QStringLiteral("entry %1: got \"%2\", golden \"%3\"").arg(i).arg(entries[i], golden[i])));
    }
    QCOMPARE(entries.size(), golden.size());
}

void TestSessionLogOrder::passing_session_logs_in_order() {
    compare_with_golden(run_session({}), QStringLiteral("passing_session"));
}

void TestSessionLogOrder::dfu_never_seen_session_logs_in_order() {
    Timings t = timings();
    t.dfu_wait_timeout = 2.0;  // the snapshots of tick 0, then the failure dump
    set_timings(t);
    BoxOptions options;
    options.dfuAppearDelayMs = 600000;  // leaves USB after DPL and never comes back as the DFU device
    compare_with_golden(run_session(options), QStringLiteral("dfu_never_seen_session"));
}

QTEST_GUILESS_MAIN(TestSessionLogOrder)
#include "test_session_log_order.moc"
