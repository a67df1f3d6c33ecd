// The floor of one update session: the time that the updater's own fixed waits, together with the box's
// own USB times, impose on the path the session actually took. No implementation, however fast, can end
// that session sooner, so wall time / floor says how much the updater adds on top of what it must wait.
#pragma once

#include "host/timings.h"
#include "simulator/box_options.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include <QStringList>

namespace orvi::bench {

// What decided the length of a session, read off the box and the session's log afterwards.
struct SessionPath {
    int step1_gv_attempts = 1;   // GV commands the box received before it left for DFU
    int step7_gv_attempts = 1;   // GV commands after it came back
    bool step1_answered = true;  // step 1 found the version (on its last attempt)
    bool step7_answered = true;  // step 7 found the version (on its last attempt)
    bool step1_port_opened = true;
    bool driver_installed_in_step3 = false;  // the driver repair path (adds the re-enumeration wait)
    // When the box actually changed, as the emulator stamped it, measured from the step's start; without
    // them the emulator's nominal times stand in.
    std::optional<double> dfu_after_step3_start;  // entered DFU mode
    std::optional<double> back_after_step6_start;  // back in application mode
    // Under a cost model: the programmer's runs (their arguments, in order) and the image's size. Each run
    // costs one start-up, and they cannot overlap one another; the write costs the download.
    QStringList programmer_runs;
    qint64 image_bytes = 0;
};

// The Windows cost model of the stand-ins: each tool's start-up time and the programmer's write speed.
// A model of a real PC, not a measurement of one.
struct CostModel {
    QList<std::pair<QString, double>> startup_s;  // by stand-in name: powershell, wmic, pnputil, ...
    double download_bytes_per_second = 0;
    double startup_of(const QString& tool) const;
    // What the stand-ins read (SimWorld::setCostModel).
    QList<std::pair<QString, double>> as_settings() const;
};
CostModel windows_cost_model();

struct FloorTerm {
    int step = 0;        // 1..7
    QString what;        // what the term is, for the report
    double seconds = 0;
    bool box = false;    // the box's own time (emulator's model of the real box), not the updater's wait
    bool model = false;  // a cost of the Windows cost model (programmer start-up, download)
};

// Step 0 stands for the stretch before step 1 (diagnostics, the programmer's version query).
QList<FloorTerm> session_floor(const Timings& t, const sim::BoxOptions& box, const SessionPath& path,
                               const std::optional<CostModel>& model = std::nullopt);
double floor_total(const QList<FloorTerm>& terms);
double floor_of_step(const QList<FloorTerm>& terms, int step);

}  // namespace orvi::bench
