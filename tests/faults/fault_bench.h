// The bench of the fault tests: the kit's simulated host (support/sim_host.h) with one emulated box, the
// real window in the customer or developer face on top of it, and "strikes": faults set off at a given
// moment of a session.
//
// A strike runs on the worker thread at the moment the engine reports to the window (a step's row turning
// active or done, a status text, a line of the developer's live log), so it lands exactly there and no
// test waits a fixed time for it.
#pragma once

#include "dfu/dfu_detection.h"
#include "host/safe_file.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "support/log_reading.h"
#include "support/sim_host.h"
#include "support/timing_presets.h"
#include "ui/app.h"
#include "ui/customer_window.h"
#include "ui/developer_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace orvi::faults {

using test::shorten_tool_limits;
using test::TimingPreset;
using test::WINDOWS_TOOLS;

class Bench;
using Action = std::function<void(Bench&)>;

// A moment of a session as the engine reports it to the window.
struct Moment {
    enum class Kind { step_starts, step_ends, status, screen_line };
    Kind kind = Kind::step_starts;
    int step = 0;   // 1..7
    QString text;   // status: starts with it; screen_line: contains it (developer face only)
};
inline Moment step_starts(int step) { return {Moment::Kind::step_starts, step, {}}; }
inline Moment step_ends(int step) { return {Moment::Kind::step_ends, step, {}}; }
inline Moment status_shown(const QString& text) { return {Moment::Kind::status, 0, text}; }
inline Moment screen_line(const QString& text) { return {Moment::Kind::screen_line, 0, text}; }

struct Strike {
    Moment at;
    Action act;
};
using Strikes = QList<Strike>;

// Forwards every view call of the engine to the window and sets off each strike once, at its moment.
class StrikingView final : public SessionView {
public:
    StrikingView(App& app, Bench& bench, Strikes strikes) : app_(app), bench_(bench), strikes_(std::move(strikes)) {
        fired_.resize(strikes_.size());
    }
    void set_step(int row, StepState state) override {
        app_.set_step(row, state);
        if (state == StepState::active) fire(Moment::Kind::step_starts, row + 1, {});
        if (state == StepState::done || state == StepState::error) fire(Moment::Kind::step_ends, row + 1, {});
    }
    void reset_steps() override { app_.reset_steps(); }
    void set_status(const QString& message) override {
        app_.set_status(message);
        fire(Moment::Kind::status, 0, message);
    }
    void show_status_kind(StatusKind kind) override { app_.show_status_kind(kind); }
    bool wants_live_log() const override { return app_.wants_live_log(); }
    void append_screen_log(const QList<ScreenLogSegment>& segments) override {
        app_.append_screen_log(segments);
        QString text;
        for (const ScreenLogSegment& segment : segments) text += segment.text;
        fire(Moment::Kind::screen_line, 0, text);
    }
    void show_outcome(const SessionOutcome& outcome) override {
        {
            std::lock_guard lock(mutex_);
            ++outcomes_;
        }
        app_.show_outcome(outcome);
    }
    int outcomes() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    bool all_fired() const {
        std::lock_guard lock(mutex_);
        return std::all_of(fired_.begin(), fired_.end(), [](bool fired) { return fired; });
    }

private:
    void fire(Moment::Kind kind, int step, const QString& text);

    App& app_;
    Bench& bench_;
    const Strikes strikes_;
    mutable std::mutex mutex_;
    std::vector<bool> fired_;
    int outcomes_ = 0;
};

// The simulated host with its box and the window on it.
class Bench {
public:
    explicit Bench(const QString& face) : face_name(face) {
        // Chosen as the program does at start-up: the PROGRAMDATA folder of this host.
        set_log_dir(resolve_log_dir());
        timings = test::preset_timings(TimingPreset::faults);
        options.detachDelayMs = 200;
        options.bootDelayMs = BOOT_DELAY_MS;
        options.dfuAppearDelayMs = DFU_APPEAR_DELAY_MS;
    }
    ~Bench() {
        if (session) {
            session->abort_immediately();
            session->wait_for_worker(60000);
        }
        app.reset();
        view.reset();
        session.reset();
    }

    bool developer() const { return face_name == QLatin1String("developer"); }
    sim::BoxEmulator& box() const { return world->box(); }
    CustomerFace* customer() const { return static_cast<CustomerFace*>(app->face()); }
    DeveloperFace* dev() const { return static_cast<DeveloperFace*>(app->face()); }
    QPushButton* run_button() const { return app->face()->run_button(); }

    // Adds the box and opens the window on it, ready to start: the customer face has found the box, the
    // developer face lists it and has it selected.
    bool open(const Strikes& strikes) {
        set_timings(timings);
        return world->addBox(options).isRunning() && open_window(strikes);
    }
    bool open_window(const Strikes& strikes) {
        app = std::make_unique<App>(face_name);
        session = app->session();
        view = std::make_unique<StrikingView>(*app, *this, strikes);
        session->attach_view(view.get());
        outcome_spy = std::make_unique<QSignalSpy>(app.get(), &App::outcome_shown);
        app->show();
        if (developer()) return select_box_port();
        return QTest::qWaitFor([&] { return run_button()->isEnabled(); }, 10000);
    }
    bool select_box_port() {
        dev()->dev_refresh_ports();
        const int index = dev()->vcp_cb()->findText(box().device(), Qt::MatchStartsWith);
        dev()->vcp_cb()->setCurrentIndex(index);
        return index >= 0 && !dev()->cube_var()->text().isEmpty();
    }
    void start() { QTest::mouseClick(run_button(), Qt::LeftButton); }
    bool wait_outcome(int count = 1, int timeout_ms = 90000) {
        return QTest::qWaitFor([&] { return outcome_spy->size() >= count; }, timeout_ms) &&
               session->wait_for_worker(timeout_ms);
    }

    // Something a strike changed that the next unit must not inherit; undone by restore().
    void on_restore(std::function<void()> undo) {
        std::lock_guard lock(undo_mutex_);
        undo_.append(std::move(undo));
    }
    // The host as it was before the fault: tools back and well, the box plugged in and answering.
    void restore() {
        QList<std::function<void()>> undo;
        {
            std::lock_guard lock(undo_mutex_);
            undo.swap(undo_);
        }
        for (const auto& fn : undo) fn();
        for (const QString& tool : WINDOWS_TOOLS + QStringList{QStringLiteral("programmer")}) {
            world->setToolMode(tool, QString());
            world->restoreTool(tool);
        }
        set_timings(timings);
        box().setBehaviour(sim::BoxBehaviour::Normal);
        box().setBootDelay(BOOT_DELAY_MS);
        box().setDfuAppearDelay(DFU_APPEAR_DELAY_MS);
        if (box().mode() != sim::BoxMode::App) {
            box().unplug();
            box().plug();
        }
    }

    // The log file's text; empty when the log file is not a regular file (a planted FIFO would block).
    QString log_text() const { return QString::fromUtf8(log_bytes()); }
    QByteArray log_bytes() const {
        if (!safe_file::is_regular_file(log_file())) return {};
        QFile file(log_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A quick box: back from a reboot 0.15 s after the go command, the DFU device 0.1 s after leaving USB.
    static constexpr int BOOT_DELAY_MS = 150;
    static constexpr int DFU_APPEAR_DELAY_MS = 100;

    const QString face_name;
    Timings timings;
    sim::BoxOptions options;
    test::SimHost host;  // the simulated host, installed as the platform until the bench is gone
    sim::SimWorld* const world = host.world.get();
    std::unique_ptr<StrikingView> view;  // outlives the window, which detaches it when destroyed
    std::unique_ptr<App> app;
    std::shared_ptr<UpdateSession> session;
    std::unique_ptr<QSignalSpy> outcome_spy;

private:
    std::mutex undo_mutex_;
    QList<std::function<void()>> undo_;
};

inline void StrikingView::fire(Moment::Kind kind, int step, const QString& text) {
    for (qsizetype i = 0; i < strikes_.size(); ++i) {
        const Moment& at = strikes_[i].at;
        if (at.kind != kind) continue;
        if (kind == Moment::Kind::step_starts || kind == Moment::Kind::step_ends) {
            if (at.step != step) continue;
        } else if (kind == Moment::Kind::status ? !text.startsWith(at.text) : !text.contains(at.text)) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (fired_[static_cast<size_t>(i)]) continue;
            fired_[static_cast<size_t>(i)] = true;
        }
        strikes_[i].act(bench_);
    }
}

// ---- reading the log file -------------------------------------------------------------------------------

using test::missing_in_order;
using test::result_lines;
using test::well_formed;

inline qsizetype count_of(const QString& text, const QString& needle) { return text.count(needle); }

// Processes still running with this sim folder in their environment: tools the program left behind.
inline QStringList leftover_processes(const QString& sim_dir) {
    QStringList found;
    const QByteArray marker = "ORVI_SIM_DIR=" + QFile::encodeName(sim_dir) + '\0';
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid == self || pid.toInt() == 0) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().contains(marker)) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        cmdline.open(QIODevice::ReadOnly);
        found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
    }
    return found;
}

}  // namespace orvi::faults
