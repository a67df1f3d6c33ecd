/*
 * Times a fresh launch of the customer window in a child process. The parent records its spawn
 * time on the steady clock and passes it on the child's command line; the child builds the window
 * as the sim flavour does, and LaunchWatch filters every application event to stamp the first
 * paint inside that window and the start button's enabling, then closes the window, which ends the
 * child's event loop. The child prints one LAUNCH line, which the parent parses into a LaunchRun,
 * turning -1 into absent figures.
 */
#include "bench/launch_probe.h"

#include "bench/bench_session.h"
#include "host/platform.h"
#include "log/log_file.h"
#include "ui/app.h"
#include "ui/face.h"

#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace orvi::bench {

namespace {

// Both processes read the same monotonic clock, so a nanosecond count from the parent is
// comparable here.
qint64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Stamps the first paint inside the window and the moment the start button becomes enabled, then stops
// watching and closes the window.
class LaunchWatch : public QObject {
public:
    LaunchWatch(App* window, qint64 spawned_ns)
        : window_(window), button_(window->face()->run_button()), spawned_ns_(spawned_ns) {
        // The face covers the window, so the paint events go to its widgets, not to the window itself:
        // watch them all and take the first one painted inside this window.
        qApp->installEventFilter(this);
    }

    // Always returns false, so every event still reaches its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !shown_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            shown_ = since_spawn();
        } else if (watched == button_ && event->type() == QEvent::EnabledChange && button_->isEnabled() &&
                   !accepted_) {
            accepted_ = since_spawn();
            peak_rss_ = peak_rss_kib();
        }
        // Once both are stamped the filter is removed; the close is queued with a zero timer
        // rather than run inside the event being filtered.
        if (shown_ && accepted_) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, window_, &QWidget::close);
        }
        return false;
    }

    std::optional<double> shown_, accepted_;
    long peak_rss_ = 0;

private:
    double since_spawn() const { return double(steady_ns() - spawned_ns_) / 1e9; }
    App* window_;
    QPushButton* button_;
    qint64 spawned_ns_;
};

}  // namespace

int launch_child_main(int argc, char* argv[]) {
    // Without a spawn time the figures are measured from the child's own start.
    const qint64 spawned_ns = argc > 2 ? QByteArray(argv[2]).toLongLong() : steady_ns();
    // What the sim flavour's main does, in the same order.
    QApplication application(argc, argv);
    set_platform(make_sim_platform());
    set_log_dir(resolve_log_dir());
    auto* window = new App(QStringLiteral("customer"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    LaunchWatch watch(window, spawned_ns);
    window->show();
    // Closing the window, here or from the watch, ends exec(); this timer caps the wait at 30 s.
    QTimer::singleShot(30000, window, &QWidget::close);
    application.exec();
    // Missing figures print as -1, which the parent reads back as absent.
    std::printf("LAUNCH %.6f %.6f %ld\n", watch.shown_.value_or(-1), watch.accepted_.value_or(-1), watch.peak_rss_);
    std::fflush(stdout);
    return 0;
}

LaunchRun measure_launch(const QString& program, const QProcessEnvironment& environment) {
    LaunchRun run;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // Stamped just before the spawn, so the child's figures include process start-up.
    const qint64 spawned = steady_ns();
    child.start(program, {QString::fromLatin1(LAUNCH_CHILD_FLAG), QString::number(spawned)});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(5000);
        run.problem = QStringLiteral("the launched window did not finish within 60 s");
        return run;
    }
    QList<QByteArray> fields;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        // The last LAUNCH line wins; it must split into the tag and three numbers.
        if (line.startsWith("LAUNCH ")) fields = line.trimmed().split(' ');
    }
    if (fields.size() != 4) {
        run.problem = QStringLiteral("unexpected output from the launched window");
        return run;
    }
    // A negative figure means the child never stamped it.
    if (const double shown = fields[1].toDouble(); shown >= 0) run.shown_s = shown;
    if (const double accepted = fields[2].toDouble(); accepted >= 0) run.accepted_s = accepted;
    run.peak_rss_kib = fields[3].toLong();
    if (!run.shown_s) run.problem = QStringLiteral("the window never painted");
    else if (!run.accepted_s) run.problem = QStringLiteral("the box was not accepted within 30 s");
    return run;
}

}  // namespace orvi::bench
