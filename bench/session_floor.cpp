#include "bench/session_floor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvi::bench {

namespace {

// A listening window. The read that gets the box's short reply still lasts its whole timeout (a read
// returns early only with 256 bytes); every read that gets nothing is followed by the empty-read pause;
// the window goes on until its length has passed. With 2.0 s, 0.1 s and 0.05 s: 2.05 s when the box
// answers at once, 2.10 s when it stays silent.
double listening_window(const Timings& t, bool answered) {
    double elapsed = answered ? t.gv_read_timeout : 0.0;
    while (elapsed < t.gv_read_secs - 1e-9) elapsed += t.gv_read_timeout + t.empty_read_pause;
    return elapsed;
}

// A polling wait (the DFU wait, the COM-port wait) sees the box on the first pass at or after the moment
// it appears; passes come every poll interval, the first at once.
double first_pass_after(double appears, double interval) {
    if (appears <= 0 || interval <= 0) return std::max(0.0, appears);
    return std::ceil(appears / interval - 1e-9) * interval;
}

}  // namespace

// The terms, step by step, for a box that answers and a session that passes. Everything not listed costs
// nothing in the floor: the integrity check and the diagnostics (no fixed waits), steps 4 and 5 (the
// programmer's work, which the stand-in does at once), opening ports, running tools, posting to the window.
//
// Step 1  the settle after opening the port, then for every GV attempt made its pre-delay and the full
//         listening window (the window never stops early, even once the version is in).
// Step 2  the settle after opening the port, the pause before checking whether the port is still listed,
//         then the acknowledgement read: it ends when the box hangs up its port (the box leaves USB its
//         detach time after DPL, of which the pause has already passed), at the latest after the read limit.
// Step 3  the box enumerates as the DFU device its DFU-appear time after leaving USB (the step begins the
//         moment the port hung up); after detection the step settles before talking to the device, and
//         after a driver repair it waits for the re-enumeration. The wait's first pass comes after the
//         diagnostic snapshots of its first second, which are tool runs, not waits, so no rounding to the
//         poll interval is counted here.
// Step 6  the box's boot time after the go command; the COM-port wait looks at once and then every poll
//         interval, so it cannot see the port before the first multiple of the interval after the box is
//         back. Then the settle once the port is back.
// Step 7  the pre-delay of the first port-open attempt (zero), then for every GV attempt made its
//         pre-delay and the full listening window.
//
// Under the Windows cost model the programmer's runs on the session's path add one start-up each (they
// run one after another: each needs the one before it), and the write adds the download at the box's USB
// speed. The Windows tools add nothing: where they must run in a row, the log's order says so, not the box.
//
// The box's times are the emulator's model of the real box, as stamped by the emulator in this session
// when known; they are marked as the box's in the report.
double CostModel::startup_of(const QString& tool) const {
    for (const auto& [name, seconds] : startup_s) {
        if (name == tool) return seconds;
    }
    return 0;
}

QList<std::pair<QString, double>> CostModel::as_settings() const {
    QList<std::pair<QString, double>> settings = startup_s;
    if (download_bytes_per_second > 0) settings.append({QStringLiteral("download-bytes-per-second"), download_bytes_per_second});
    return settings;
}

// PowerShell 5.1 loading the module that holds Get-PnpDevice, wmic and pnputil enumerating, tasklist, cmd,
// the programmer's own start-up, and the box's DFU write speed (a published run of the programmer wrote
// 27 KB in 1.97 s).
CostModel windows_cost_model() {
    return {{{QStringLiteral("powershell"), 0.8},
             {QStringLiteral("wmic"), 0.3},
             {QStringLiteral("pnputil"), 0.2},
             {QStringLiteral("tasklist"), 0.2},
             {QStringLiteral("cmd"), 0.05},
             {QStringLiteral("programmer"), 0.5}},
            14.0 * 1024};
}

namespace {

// The step a programmer run belongs to, from its arguments: the version query comes before step 1, the
// driver probe in step 3, the write in step 4, go and reset in step 5.
int programmer_run_step(const QString& arguments) {
    if (arguments.contains(QStringLiteral("--version"))) return 0;
    if (arguments.contains(QStringLiteral("-ob displ"))) return 3;
    if (arguments.contains(QStringLiteral("-w "))) return 4;
    return 5;
}

}  // namespace

QList<FloorTerm> session_floor(const Timings& t, const sim::BoxOptions& box, const SessionPath& path,
                               const std::optional<CostModel>& model) {
    QList<FloorTerm> terms;
    const auto add = [&terms](int step, const QString& what, double seconds, bool from_box = false) {
        if (seconds > 0) terms.append({step, what, seconds, from_box});
    };
    // Only the last attempt of a step that found the version got an answer.
    const auto window = [&t](int n, int attempts, bool answered) {
        const bool got_reply = answered && n == attempts - 1;
        return std::pair(QStringLiteral("GV attempt %1 listening window (%2 s in %3 s reads%4)")
                             .arg(n + 1)
                             .arg(t.gv_read_secs)
                             .arg(t.gv_read_timeout)
                             .arg(got_reply ? QStringLiteral(", answered") : QString()),
                         listening_window(t, got_reply));
    };

    if (path.step1_port_opened) {
        add(1, QStringLiteral("settle after opening the port"), t.pre_gv_settle);
        const int attempts = std::clamp(path.step1_gv_attempts, 0, int(t.pre_gv_attempts.size()));
        for (int n = 0; n < attempts; ++n) {
            add(1, QStringLiteral("GV attempt %1 pre-delay").arg(n + 1), t.pre_gv_attempts[n]);
            const auto [what, seconds] = window(n, attempts, path.step1_answered);
            add(1, what, seconds);
        }
    }

    const double detach = box.detachDelayMs / 1000.0;
    add(2, QStringLiteral("settle after opening the port"), t.dpl_settle);
    add(2, QStringLiteral("pause before the port-listed check"), t.dpl_vcp_check_delay);
    add(2, QStringLiteral("acknowledgement read, until the box hangs up"),
        std::clamp(detach - t.dpl_vcp_check_delay, 0.0, t.dpl_read_timeout), /*from_box=*/true);

    const double dfu_appears = std::max(0.0, path.dfu_after_step3_start.value_or(box.dfuAppearDelayMs / 1000.0));
    add(3, QStringLiteral("box enumerates as the DFU device"), dfu_appears, /*from_box=*/true);
    add(3, QStringLiteral("settle after detection"), t.dfu_settle);
    if (path.driver_installed_in_step3) add(3, QStringLiteral("re-enumeration after the driver install"), t.driver_reenumerate);

    const double boots = std::max(0.0, path.back_after_step6_start.value_or(box.bootDelayMs / 1000.0));
    add(6, QStringLiteral("box boots the new firmware"), boots, /*from_box=*/true);
    add(6, QStringLiteral("until the COM-port wait's next pass (every %1 s)").arg(t.wait_poll_interval),
        first_pass_after(boots, t.wait_poll_interval) - boots);
    add(6, QStringLiteral("settle after the COM port returned"), t.vcp_back_settle);

    if (!t.port_open_attempts.isEmpty()) add(7, QStringLiteral("first port-open pre-delay"), t.port_open_attempts[0]);
    const int attempts = std::clamp(path.step7_gv_attempts, 0, int(t.gv_attempts.size()));
    for (int n = 0; n < attempts; ++n) {
        add(7, QStringLiteral("GV attempt %1 pre-delay").arg(n + 1), t.gv_attempts[n]);
        const auto [what, seconds] = window(n, attempts, path.step7_answered);
        add(7, what, seconds);
    }
    if (model) {
        for (const QString& run : path.programmer_runs) {
            const int step = programmer_run_step(run);
            terms.append({step, QStringLiteral("programmer start-up (%1)").arg(run.left(24)),
                          model->startup_of(QStringLiteral("programmer")), false, true});
            if (step == 4 && model->download_bytes_per_second > 0) {
                terms.append({4,
                              QStringLiteral("download, %1 bytes at %2 KB/s")
                                  .arg(path.image_bytes)
                                  .arg(model->download_bytes_per_second / 1024, 0, 'f', 1),
                              double(path.image_bytes) / model->download_bytes_per_second, true, true});
            }
        }
        std::stable_sort(terms.begin(), terms.end(), [](const FloorTerm& a, const FloorTerm& b) { return a.step < b.step; });
    }
    return terms;
}

double floor_total(const QList<FloorTerm>& terms) {
    double total = 0;
    for (const FloorTerm& term : terms) total += term.seconds;
    return total;
}

double floor_of_step(const QList<FloorTerm>& terms, int step) {
    double total = 0;
    for (const FloorTerm& term : terms) {
        if (term.step == step) total += term.seconds;
    }
    return total;
}

}  // namespace orvi::bench
