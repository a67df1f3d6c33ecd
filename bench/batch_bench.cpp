// The batch benchmark: four boxes updated at once by one orvi-updater-cli-sim (--all), its wall time
// divided by one box's whole run, with the product's own timings. Once with DFU serials that equal the
// COM ports' (pairing certain: the DFU phases run side by side), once with serials that collide (one box
// at a time through the DFU phases). Prints ratios; run it by hand (build/bench/orvi-bench-batch).
#include "simulator/sim_world.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

using orvi::sim::SimWorld;

namespace {

// Seconds of one --all run over `count` boxes; negative when it did not pass.
double run_batch(int count, SimWorld::DfuSerials serials) {
    SimWorld world;
    if (!world.isValid()) return -1;
    world.addBoxes(SimWorld::boxSet(count, serials));
    QProcess process;
    process.setProcessEnvironment(world.processEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(ORVI_CLI_SIM), {QStringLiteral("--all")});
    if (!process.waitForFinished(600000)) return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", process.readAll().right(2000).constData());
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const double one = run_batch(1, SimWorld::DfuSerials::Same);
    const double certain = run_batch(4, SimWorld::DfuSerials::Same);
    const double colliding = run_batch(4, SimWorld::DfuSerials::Collide);
    std::printf("one box, whole run:                      %6.1f s\n", one);
    std::printf("four boxes, serials certain (parallel):  %6.1f s   ratio %.2f (target <= 1.5)\n", certain,
                one > 0 ? certain / one : -1);
    std::printf("four boxes, serials colliding (serial):  %6.1f s   ratio %.2f\n", colliding, one > 0 ? colliding / one : -1);
    return one > 0 && certain > 0 && colliding > 0 ? 0 : 1;
}
