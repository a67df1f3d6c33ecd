#include "bench/bench_session.h"

#include "dfu/dfu_detection.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "ui/app.h"
#include "ui/face.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace orvi::bench {

namespace {

// The window with its view calls stamped as the worker makes them, before they are posted: the stamps
// are the engine's moments, not the moments the UI thread got round to them.
class BenchApp : public App {
public:
    explicit BenchApp(const QString& face) : App(face) {}

    // Only a row's first activation is kept, so a step marked active again does not move its
    // start; rows outside 0..6 are ignored rather than indexing past the array.
    void set_step(int row, StepState state) override {
        if (state == StepState::active && row >= 0 && row < 7) {
            std::lock_guard lock(mutex_);
            if (!step_start_[size_t(row)]) step_start_[size_t(row)] = Clock::now();
        }
        App::set_step(row, state);
    }

    // The developer face's live log carries every message as the worker logs it, the dim ones included.
    void append_screen_log(const QList<ScreenLogSegment>& segments) override {
        const auto now = Clock::now();
        for (const ScreenLogSegment& segment : segments) {
            std::lock_guard lock(mutex_);
            // The clock-time prefix the session puts before each message is not worth keeping.
            static const QRegularExpression time_prefix(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]\\s*$"));
            // Trace entries are taken only while tracing is on; a segment holding nothing but the
            // clock prefix is dropped, and all segments of one call share one stamp.
            if (tracing_ && !time_prefix.match(segment.text).hasMatch()) trace_.append({now, segment.text.trimmed()});
            // Each stamp is set once, from the first matching message; the else keeps one segment
            // from setting both.
            if (!dfu_detected_ && segment.text.startsWith(QStringLiteral("✔  DFU device detected."))) {
                dfu_detected_ = now;
            } else if (!vcp_back_ && segment.text.startsWith(QStringLiteral("✔  ")) &&
                       segment.text.contains(QStringLiteral(" is back."))) {
                vcp_back_ = now;
            }
        }
        App::append_screen_log(segments);
    }

    // This is the worker's hand-off, earlier than the outcome_shown signal that run_session uses
    // for wall time.
    void show_outcome(const SessionOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            outcome_posted_ = Clock::now();
        }
        App::show_outcome(outcome);
    }

    std::array<std::optional<Clock::time_point>, 7> step_start() const {
        std::lock_guard lock(mutex_);
        return step_start_;
    }
    std::optional<Clock::time_point> dfu_detected() const {
        std::lock_guard lock(mutex_);
        return dfu_detected_;
    }
    std::optional<Clock::time_point> vcp_back() const {
        std::lock_guard lock(mutex_);
        return vcp_back_;
    }
    std::optional<Clock::time_point> outcome_posted() const {
        std::lock_guard lock(mutex_);
        return outcome_posted_;
    }
    // Clearing here gives each session a trace of its own.
    void set_tracing(bool on) {
        std::lock_guard lock(mutex_);
        tracing_ = on;
        trace_.clear();
    }
    QList<std::pair<Clock::time_point, QString>> trace() const {
        std::lock_guard lock(mutex_);
        return trace_;
    }

private:
    // The overrides run on the worker while the getters are called from the benchmark's thread, so
    // every field below is read and written under this mutex.
    mutable std::mutex mutex_;
    std::array<std::optional<Clock::time_point>, 7> step_start_{};
    std::optional<Clock::time_point> dfu_detected_;
    std::optional<Clock::time_point> vcp_back_;
    std::optional<Clock::time_point> outcome_posted_;
    bool tracing_ = false;
    QList<std::pair<Clock::time_point, QString>> trace_;
};

// Follows the box through the session on its own thread: when it entered DFU mode and when it came back
// in application mode (the emulator's own stamps), and how many GV commands it had received by the time
// it entered DFU mode (those were step 1's).
class BoxWatch {
public:
    // The thread starts at once and reads `box`, so the box must outlive this watch.
    explicit BoxWatch(const sim::BoxEmulator& box) : box_(box) {
        thread_ = std::thread([this] { run(); });
    }
    ~BoxWatch() { finish(); }
    // Joining is what makes dfu_since, app_since and gv_at_dfu safe to read afterwards; they are
    // plain fields written only by the thread.
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Stay empty, and gv_at_dfu stays -1, when the box never reached that mode before finish().
    std::optional<Clock::time_point> dfu_since, app_since;
    int gv_at_dfu = -1;

private:
    // Polls in 50 ms slices so a stop request is noticed within one slice; false means it was
    // stopped, not that the mode came.
    bool wait_for(sim::BoxMode mode) {
        while (!stop_) {
            if (box_.waitForMode(mode, 50)) return true;
        }
        return false;
    }
    void run() {
        if (!wait_for(sim::BoxMode::Dfu)) return;
        dfu_since = box_.modeSince();
        gv_at_dfu = box_.gvCount();
        if (!wait_for(sim::BoxMode::App)) return;
        app_since = box_.modeSince();
    }
    const sim::BoxEmulator& box_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Checks `done` before anything else, so an already true condition returns at once; otherwise it
// pumps Qt events for up to 10 ms and sleeps 5 ms per turn, and the timeout is only checked
// between turns.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The lines of the last session in the log file.
QString last_session_text() {
    QFile file(log_file());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(file.readAll());
    // Only the last marker counts; an unreadable file or one without a marker gives an empty
    // string.
    const qsizetype start = text.lastIndexOf(QStringLiteral("========== SESSION START"));
    return start < 0 ? QString() : text.mid(start);
}

}  // namespace

const QStringList& standin_tools() {
    static const QStringList tools = {QStringLiteral("programmer"), QStringLiteral("pnputil"), QStringLiteral("cmd"),
                                      QStringLiteral("tasklist"),   QStringLiteral("wmic"),    QStringLiteral("powershell")};
    return tools;
}

// Returns 0 when the file cannot be opened or has no VmHWM line.
long peak_rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QString text = QString::fromLatin1(status.readAll());
    const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)\\s+kB")).match(text);
    return match.hasMatch() ? match.captured(1).toLong() : 0;
}

bool reset_peak_rss() {
    // "5" resets the peak resident set size to the present one.
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    return clear_refs.open(QIODevice::WriteOnly) && clear_refs.write("5") == 1;
}

namespace {

// Length of the union of the intervals, each clipped to [from, to).
double covered(QList<std::pair<double, double>> intervals, double from, double to) {
    // Clips first, so intervals wholly outside the window end with b <= a. Example: [1,3), [2,5),
    // [6,7) over [0,6) become [1,3), [2,5), [6,6); the sorted walk adds 2 (reach 3), then 5-3 = 2
    // (reach 5), skips the empty one: 4 s.
    for (auto& [a, b] : intervals) {
        a = std::max(a, from);
        b = std::min(b, to);
    }
    std::sort(intervals.begin(), intervals.end());
    double total = 0, reach = from;
    for (const auto& [a, b] : intervals) {
        if (b <= a) continue;
        // Starting from `reach` counts overlapping stretches once; an interval ending before
        // `reach` adds nothing.
        const double start = std::max(a, reach);
        if (b > start) {
            total += b - start;
            reach = b;
        }
    }
    return total;
}

}  // namespace

// With no step 1 stamp the whole wall time counts as before step 1.
double before_step1_s(const SessionRun& run) { return run.step_start_s[0].value_or(run.wall_s); }

double tool_wait_s(const SessionRun& run, Phase phase) {
    QList<std::pair<double, double>> intervals;
    for (const SessionRun::ToolInterval& r : run.tool_runs) intervals.append({r.start_s, r.end_s});
    const double end = run.wall_s;
    // Steps are numbered 1..7 at indices 0..6; a step that never started falls back to the end, so
    // its phases shrink to nothing.
    const auto at = [&run, end](int step) { return run.step_start_s[size_t(step - 1)].value_or(end); };
    const double step3 = covered(intervals, at(3), at(4));
    const double steps45 = covered(intervals, at(4), at(6));
    const double before = covered(intervals, 0, at(1));
    switch (phase) {
    case Phase::before_step1: return before;
    case Phase::step3: return step3;
    case Phase::steps4_5: return steps45;
    // The three phases are disjoint windows, so the remainder is tool time in steps 1-2, 6-7 and
    // anything after step 6's start.
    case Phase::rest: return covered(intervals, 0, std::max(end, 0.0)) - before - step3 - steps45;
    }
    return 0;
}

double slowest_run_before_step1_s(const SessionRun& run) {
    double slowest = 0;
    for (const SessionRun::ToolInterval& r : run.tool_runs) {
        // Takes whole run lengths, not clipped, for runs that began before step 1.
        if (r.start_s < before_step1_s(run)) slowest = std::max(slowest, r.end_s - r.start_s);
    }
    return slowest;
}

SessionRun run_session(sim::SimWorld& world, const SessionOptions& options) {
    SessionRun run;
    run.cost_model = options.cost_model.has_value();
    // Without a model the stand-ins still trace their runs (no pauses): the same figures, side by side.
    world.setCostModel(options.cost_model ? options.cost_model->as_settings()
                                          : QList<std::pair<QString, double>>{{QStringLiteral("trace-only"), 0}});
    run.face = options.face;
    run.label = options.label.isEmpty() ? options.face : options.label;
    world.setToolMode(QStringLiteral("programmer"), options.programmer_mode);
    sim::BoxEmulator& box = world.box();

    // Reset before the window exists, so the peak includes this session's window and run.
    if (!reset_peak_rss()) run.problems << QStringLiteral("could not reset the peak memory figure");
    auto app = std::make_unique<BenchApp>(options.face);
    app->show();
    QPushButton* start = app->face()->run_button();
    // The button is enabled once the window accepted the box; on failure the run comes back
    // unfinished with no figures.
    if (!wait_until([start] { return start->isEnabled(); }, 30000)) {
        run.problems << QStringLiteral("the start button never became enabled (box not accepted)");
        return run;
    }

    // Cleared before the click so the tool logs and cost trace hold only this session's runs.
    world.clearToolLogs();
    const int gv_before = box.gvCount();
    BoxWatch watch(box);
    UiStallMeter meter;
    QEventLoop loop;
    std::optional<Clock::time_point> shown;
    // The first emission stamps the end; the time limit below also quits the loop, leaving `shown`
    // empty.
    QObject::connect(app.get(), &App::outcome_shown, &loop, [&] {
        if (!shown) shown = Clock::now();
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);

    // Steady-clock nanoseconds kept as an integer so the observer can store them atomically; 0
    // means DFU was never seen.
    std::atomic<qint64> dfu_seen_ns{0};
    set_dfu_seen_observer([&dfu_seen_ns] { dfu_seen_ns = Clock::now().time_since_epoch().count(); });
    app->set_tracing(options.trace);
    meter.set_sampling(options.stall_sampling_ms);
    meter.start();
    limit.start(options.time_limit_ms);
    const Clock::time_point clicked = Clock::now();
    // The cost trace gives wall-clock seconds, so it needs a wall-clock origin besides the steady
    // one.
    const double clicked_wall = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    start->click();
    loop.exec();
    meter.stop();
    run.stall = meter.figures();
    run.peak_rss_kib = peak_rss_kib();
    watch.finish();
    // Cleared before `dfu_seen_ns` goes out of scope, since the observer holds a reference to it.
    set_dfu_seen_observer({});

    run.finished = shown.has_value();
    if (!run.finished) {
        run.problems << QStringLiteral("no outcome within %1 s").arg(options.time_limit_ms / 1000);
        // Without an outcome the worker is still running; it is stopped and waited for before the
        // window goes away.
        app->session()->abort_immediately();
        app->session()->wait_for_worker(30000);
    }
    // wall_s stays 0 when nothing was shown.
    if (shown) run.wall_s = seconds_between(clicked, *shown);
    const auto starts = app->step_start();
    for (size_t i = 0; i < starts.size(); ++i) {
        if (starts[i]) run.step_start_s[i] = seconds_between(clicked, *starts[i]);
    }
    for (const auto& [when, message] : app->trace()) {
        run.trace << QStringLiteral("%1  %2").arg(seconds_between(clicked, when), 8, 'f', 3).arg(message);
    }
    if (const auto posted = app->outcome_posted()) run.outcome_posted_s = seconds_between(clicked, *posted);
    if (watch.dfu_since && app->dfu_detected()) run.dfu_latency_s = seconds_between(*watch.dfu_since, *app->dfu_detected());
    if (watch.dfu_since && dfu_seen_ns.load() != 0) {
        run.dfu_seen_latency_s =
            seconds_between(*watch.dfu_since, Clock::time_point(Clock::duration(dfu_seen_ns.load())));
    }
    for (const sim::SimWorld::ToolRun& r : world.costTrace()) {
        run.tool_runs.append({r.tool, r.start - clicked_wall, r.end - clicked_wall});
    }
    if (watch.app_since && app->vcp_back()) run.vcp_latency_s = seconds_between(*watch.app_since, *app->vcp_back());

    for (const QString& tool : standin_tools()) {
        for (const QString& line : world.toolLog(tool)) run.standin_lines << tool + QStringLiteral(": ") + line;
    }
    // One log line per run, so the line count is the run count.
    run.standin_runs = int(run.standin_lines.size());

    // The path: GV attempts from the box's own count, the rest from the session's log lines.
    const int gv_after = box.gvCount();
    const QString log = last_session_text();
    const auto result = QRegularExpression(QStringLiteral("RESULT: (\\w+)")).match(log);
    run.result = result.hasMatch() ? result.captured(1) : QStringLiteral("?");
    // DFU entry splits the GV count: with 2 before, 5 at DFU and 8 after, step 1 made 3 attempts
    // and step 7 made 3.
    if (watch.gv_at_dfu >= 0) {
        run.path.step1_gv_attempts = watch.gv_at_dfu - gv_before;
        run.path.step7_gv_attempts = gv_after - watch.gv_at_dfu;
    } else {
        run.problems << QStringLiteral("the box never entered DFU mode");
    }
    // These path flags rest only on the presence of fixed phrases in the session's log text.
    run.path.step1_port_opened = !log.contains(QStringLiteral("GV check skipped"));
    run.path.step1_answered = log.contains(QStringLiteral("Current firmware: v"));
    run.path.step7_answered = log.contains(QStringLiteral("Firmware version: v"));
    run.path.driver_installed_in_step3 = log.contains(QStringLiteral("Driver install:"));
    if (!log.contains(QStringLiteral("DPL acknowledged."))) run.problems << QStringLiteral("DPL was not acknowledged");
    // Index 2 is step 3 and index 5 is step 6.
    if (watch.dfu_since && starts[2]) run.path.dfu_after_step3_start = seconds_between(*starts[2], *watch.dfu_since);
    if (watch.app_since && starts[5]) run.path.back_after_step6_start = seconds_between(*starts[5], *watch.app_since);
    run.path.programmer_runs = world.toolLog(QStringLiteral("programmer"));
    run.path.image_bytes = QFileInfo(world.firmwarePath()).size();
    run.floor = session_floor(timings(), options.box, run.path, options.cost_model);

    // The live log inserts what is still queued in bounded turns; let it finish, then count its lines.
    if (auto* live_log = app->findChild<QPlainTextEdit*>()) {
        int lines = -1;
        // A count is settled only when two checks in a row agree; starting from -1 the first check
        // never settles. On timeout the last count seen is kept.
        wait_until([&] {
            const int now = live_log->document()->blockCount();
            const bool settled = now == lines;
            lines = now;
            return settled;
        }, 5000);
        run.live_log_lines = lines;
    }

    app->close();
    app.reset();
    // Deletes queued by deleteLater run now, before the next session's window, and the programmer
    // mode and cost model go back to their defaults.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    world.setToolMode(QStringLiteral("programmer"), QString());
    world.setCostModel({});
    return run;
}

}  // namespace orvi::bench
