// The order of a whole session's log stays what it was when the diagnostics began running side by side:
// each session's log, as the developer face receives it, is compared with a recorded golden copy. Clock
// times, run-dependent texts and the contents of diagnostic blocks (which follow the box's state at the
// moment a tool looked) are masked; what stays is every message, separator and block, in order.
//
// To record the golden copies again (after a deliberate change of the log): ORVI_WRITE_GOLDEN=1.
#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <mutex>

using namespace orvi;
using orvi::sim::BoxOptions;
using orvi::sim::SimWorld;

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

Timings short_timings() {
    Timings t;
    t.sleep_slice = 0.01;
    t.pre_gv_attempts = {0.0, 0.1, 0.1};
    t.gv_attempts = {0.2, 0.2, 0.2, 0.2, 0.2};
    t.gv_read_secs = 0.5;
    t.port_open_attempts = {0.0, 0.1, 0.2, 0.2, 0.2};
    t.gv_read_timeout = 0.05;
    t.empty_read_pause = 0.02;
    t.pre_gv_settle = 0.05;
    t.dpl_settle = 0.05;
    t.dpl_vcp_check_delay = 0.05;
    t.dpl_read_timeout = 0.5;
    t.dfu_wait_timeout = 5.0;
    t.vcp_wait_timeout = 5.0;
    t.wait_poll_interval = 0.05;
    t.dfu_settle = 0.05;
    t.driver_reenumerate = 0.3;
    t.vcp_back_settle = 0.1;
    t.cli_timeout_s = 30.0;
    return t;
}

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

    std::unique_ptr<SimWorld> world_;
    std::shared_ptr<UpdateSession> session_;
    std::unique_ptr<LogOrderView> view_;
};

void TestSessionLogOrder::init() {
    world_ = std::make_unique<SimWorld>();
    QVERIFY2(world_->isValid(), qPrintable(world_->errorString()));
    world_->applyEnvironment();
    set_platform(std::make_unique<SimPlatform>(world_->root()));
    set_log_dir(QDir(world_->root()).filePath(QStringLiteral("logs")));
    set_timings(short_timings());
    reset_dfu_detection_state();
}

void TestSessionLogOrder::cleanup() {
    if (session_) {
        session_->abort_immediately();
        session_->wait_for_worker(30000);
        session_->detach_view();
    }
    session_.reset();
    world_.reset();
    set_platform(std::make_unique<SimPlatform>(QString()));
    reset_dfu_detection_state();
    set_timings(Timings{});
}

QStringList TestSessionLogOrder::run_session(BoxOptions options) {
    options.detachDelayMs = 200;
    world_->addBox(options);
    session_ = std::make_shared<UpdateSession>(QStringLiteral("developer"));
    view_ = std::make_unique<LogOrderView>();
    session_->attach_view(view_.get());
    const SessionSettings settings{world_->programmerPath(), world_->firmwarePath(), QStringLiteral("0x08000000"),
                                   QStringLiteral("115200"), QStringLiteral("COM7")};
    session_->begin_session();
    session_->launch_worker(settings);
    if (!session_->wait_for_worker(90000) || view_->outcomes() != 1) return {};
    QStringList entries;
    for (const QString& entry : view_->entries()) entries << mask(entry, world_->root());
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
