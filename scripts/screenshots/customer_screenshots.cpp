// Renders the customer window in its main states to PNG files, driving it as a customer would: a
// simulated host with an emulated box, the real scan, real sessions.
//   customer_screenshots <output folder> [de|fr]
// writes customer-scanning.png, customer-ready.png, customer-updating.png, customer-pass.png,
// customer-fail.png and customer-repair.png (the repair offer after that failure); with a language, the
// window speaks it and only the outcomes are written, as customer-pass-<lang>.png and customer-fail-<lang>.png.
// Run it under QT_QPA_PLATFORM=offscreen (scripts/screenshots/render.sh does).
#include "host/platform.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "ui/app.h"
#include "ui/customer_window.h"
#include "ui/customer_texts.h"
#include "ui/language.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

using namespace orvi;

namespace {

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return true;
}

QString language;  // empty: English, every state

bool save(App& app, const QString& folder, const QString& state) {
    if (!language.isEmpty() && state != QLatin1String("pass") && state != QLatin1String("fail")) return true;
    QCoreApplication::processEvents();
    const QString name = language.isEmpty() ? state : state + QLatin1Char('-') + language;
    const QString path = QDir(folder).filePath(QStringLiteral("customer-%1.png").arg(name));
    const bool ok = app.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", qPrintable(path));
    return ok;
}

QString step_result(const App& app, int row) {
    return app.findChild<QLabel*>(QStringLiteral("step_result_%1").arg(row))->text();
}

// One simulated PC: its folder, the platform reading it, and a log folder of its own.
struct Host {
    Host() {
        world.applyEnvironment();
        set_platform(std::make_unique<SimPlatform>(world.root()));
        set_log_dir(QDir(logs.path()).filePath(QStringLiteral("Norlem/OrviUpdater/logs")));
    }
    sim::SimWorld world;
    QTemporaryDir logs;
};

struct Window {
    Window() : app(std::make_unique<App>(QStringLiteral("customer"))) {
        face()->set_clock([] { return 0.0; });  // the scan's first seconds
        app->show();
    }
    ~Window() { face()->wait_for_probe(10000); }
    CustomerFace* face() const { return static_cast<CustomerFace*>(app->face()); }
    std::unique_ptr<App> app;
};

bool run_states(const QString& out) {
    bool ok = true;
    {
        Host host;
        Window w;
        ok &= save(*w.app, out, QStringLiteral("scanning"));

        host.world.addBox();
        if (!wait_until([&] { return w.face()->run_button()->isEnabled(); }, 10000)) return false;
        ok &= save(*w.app, out, QStringLiteral("ready"));

        // A slow download keeps step 4 on screen long enough to catch it.
        host.world.setToolMode(QStringLiteral("programmer"), QStringLiteral("slow 0.4"));
        QTest::mouseClick(w.face()->run_button(), Qt::LeftButton);
        if (!wait_until([&] { return step_result(*w.app, 3) == customer::translated(QStringLiteral("⏳ Running")); }, 60000)) {
            return false;
        }
        QTest::qWait(600);  // a progress message or two
        ok &= save(*w.app, out, QStringLiteral("updating"));

        if (!wait_until([&] { return w.face()->start_runs_start_new(); }, 120000)) return false;
        ok &= save(*w.app, out, QStringLiteral("pass"));
    }
    {
        Host host;
        host.world.addBox();
        host.world.setToolMode(QStringLiteral("programmer"), QStringLiteral("fail"));
        Window w;
        if (!wait_until([&] { return w.face()->run_button()->isEnabled(); }, 10000)) return false;
        QTest::mouseClick(w.face()->run_button(), Qt::LeftButton);
        if (!wait_until([&] { return w.face()->start_runs_start_new(); }, 120000)) return false;
        ok &= save(*w.app, out, QStringLiteral("fail"));

        // The box stayed in DFU mode: START NEW UPDATE finds it there and offers the repair.
        host.world.setToolMode(QStringLiteral("programmer"), QString());
        QTest::mouseClick(w.face()->run_button(), Qt::LeftButton);
        if (!wait_until([&] { return w.face()->repair_offered(); }, 30000)) return false;
        ok &= save(*w.app, out, QStringLiteral("repair"));
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [de|fr]\n", argv[0]);
        return 2;
    }
    if (argc == 3) {
        language = QString::fromLocal8Bit(argv[2]);
        if (!install_language(language)) {
            std::fprintf(stderr, "no translation for %s\n", argv[2]);
            return 2;
        }
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    if (!run_states(out)) {
        std::fprintf(stderr, "the window did not reach a state in time\n");
        return 1;
    }
    return 0;
}
