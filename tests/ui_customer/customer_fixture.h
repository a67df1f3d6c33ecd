// Helpers shared by the customer window's tests: the window opened on the kit's simulated host (SimHost)
// with a test clock for the scan, and how a label or button was drawn.
#pragma once

#include "host/platform.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "simulator/sim_world.h"
#include "ui/app.h"
#include "ui/customer_window.h"
#include "support/sim_host.h"
#include "support/timing_presets.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace orvi::test {

// The customer window on the current platform. The scan reads `now` (seconds) as its clock, so a test
// walks the one-minute timeline by setting it.
class CustomerWindow {
public:
    CustomerWindow() : app(std::make_unique<App>(QStringLiteral("customer"))) {
        face()->set_clock([this] { return now; });
        status_spy = std::make_unique<QSignalSpy>(face(), &CustomerFace::device_status_changed);
        app->show();
    }
    ~CustomerWindow() {
        if (app) face()->wait_for_probe(10000);
        app.reset();
    }
    CustomerFace* face() const { return static_cast<CustomerFace*>(app->face()); }
    QPushButton* run_btn() const { return face()->run_button(); }
    QPushButton* abort_btn() const { return face()->abort_button(); }
    template <typename T = QLabel>
    T* child(const char* name) const { return app->findChild<T*>(QLatin1String(name)); }

    // Every device status shown so far, as "main|sub".
    QStringList status_history() const {
        QStringList out;
        for (const QList<QVariant>& args : *status_spy) out << args[0].toString() + QLatin1Char('|') + args[1].toString();
        return out;
    }

    double now = 0;
    std::unique_ptr<App> app;
    std::unique_ptr<QSignalSpy> status_spy;
};

// The colour a label's text is drawn in.
inline QColor text_color(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

// The colour drawn at a point of a widget, relative to its size (0..1), as it is painted on screen.
inline QColor drawn_color(QWidget* widget, double fx = 0.03, double fy = 0.5) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
}

// The log lines buffered so far.
inline QString buffered_log(const App& app) { return app.session()->buffered_entries().join(QLatin1Char('\n')); }

}  // namespace orvi::test
