/*
 * Parses the semicolon-separated override text a harness sets and writes each named value into a
 * Timings through a table of pointers to members. Each pointer's variant type (double, int or list
 * of doubles) chooses how its value is parsed. apply_timing_overrides works on a copy and writes
 * it back only when every pair parsed. apply_sim_timings_from_environment starts from the
 * process-wide timings, applies the variable and installs the result with set_timings.
 */
#include "host/sim_timings.h"

#include <QHash>
#include <QStringList>
#include <variant>

namespace orvi {

namespace {

using Field = std::variant<double Timings::*, int Timings::*, QList<double> Timings::*>;

// The table is built once on first use; names match exactly, case included, and a Timings field
// left out of it cannot be overridden.
const QHash<QString, Field>& fields() {
    static const QHash<QString, Field> table = {
        {QStringLiteral("sleep_slice"), &Timings::sleep_slice},
        {QStringLiteral("pre_gv_attempts"), &Timings::pre_gv_attempts},
        {QStringLiteral("gv_attempts"), &Timings::gv_attempts},
        {QStringLiteral("gv_read_secs"), &Timings::gv_read_secs},
        {QStringLiteral("port_open_attempts"), &Timings::port_open_attempts},
        {QStringLiteral("gv_read_timeout"), &Timings::gv_read_timeout},
        {QStringLiteral("empty_read_pause"), &Timings::empty_read_pause},
        {QStringLiteral("pre_gv_settle"), &Timings::pre_gv_settle},
        {QStringLiteral("dpl_settle"), &Timings::dpl_settle},
        {QStringLiteral("dpl_vcp_check_delay"), &Timings::dpl_vcp_check_delay},
        {QStringLiteral("dpl_read_timeout"), &Timings::dpl_read_timeout},
        {QStringLiteral("dpl_step_limit"), &Timings::dpl_step_limit},
        {QStringLiteral("probe_settle"), &Timings::probe_settle},
        {QStringLiteral("probe_timeout"), &Timings::probe_timeout},
        {QStringLiteral("port_call_limit"), &Timings::port_call_limit},
        {QStringLiteral("dfu_wait_timeout"), &Timings::dfu_wait_timeout},
        {QStringLiteral("vcp_wait_timeout"), &Timings::vcp_wait_timeout},
        {QStringLiteral("wait_poll_interval"), &Timings::wait_poll_interval},
        {QStringLiteral("snapshot_interval"), &Timings::snapshot_interval},
        {QStringLiteral("method_min_interval"), &Timings::method_min_interval},
        {QStringLiteral("dfu_settle"), &Timings::dfu_settle},
        {QStringLiteral("driver_reenumerate"), &Timings::driver_reenumerate},
        {QStringLiteral("vcp_back_settle"), &Timings::vcp_back_settle},
        {QStringLiteral("cli_timeout_s"), &Timings::cli_timeout_s},
        {QStringLiteral("driver_probe_timeout"), &Timings::driver_probe_timeout},
        {QStringLiteral("driver_probe_retry"), &Timings::driver_probe_retry},
        {QStringLiteral("cli_version_timeout"), &Timings::cli_version_timeout},
        {QStringLiteral("pnputil_detect_timeout"), &Timings::pnputil_detect_timeout},
        {QStringLiteral("pnputil_snapshot_timeout"), &Timings::pnputil_snapshot_timeout},
        {QStringLiteral("pnputil_drivers_timeout"), &Timings::pnputil_drivers_timeout},
        {QStringLiteral("pnputil_install_timeout"), &Timings::pnputil_install_timeout},
        {QStringLiteral("powershell_timeout"), &Timings::powershell_timeout},
        {QStringLiteral("wmic_timeout"), &Timings::wmic_timeout},
        {QStringLiteral("tasklist_timeout"), &Timings::tasklist_timeout},
        {QStringLiteral("cmd_ver_timeout"), &Timings::cmd_ver_timeout},
        {QStringLiteral("graceful_abort_buffer_s"), &Timings::graceful_abort_buffer_s},
        {QStringLiteral("abort_tick_ms"), &Timings::abort_tick_ms},
        {QStringLiteral("scan_interval_ms"), &Timings::scan_interval_ms},
        {QStringLiteral("no_device_warn_s"), &Timings::no_device_warn_s},
        {QStringLiteral("replug_warn_s"), &Timings::replug_warn_s},
        {QStringLiteral("scan_timeout_s"), &Timings::scan_timeout_s},
    };
    return table;
}

// A time is a finite, non-negative number; a whole number where the field counts milliseconds.
std::optional<double> parse_time(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // !(value >= 0) also refuses NaN, which fails every comparison; the 1e6 cap refuses infinity
    // and keeps a value cast to int within range.
    if (!ok || !(value >= 0) || value > 1e6) return std::nullopt;
    return value;
}

}  // namespace

bool apply_timing_overrides(Timings& base, const QString& spec, QString* error) {
    Timings result = base;
    // SkipEmptyParts accepts "a=1;;b=2;", but a part holding only spaces has no '=' and is
    // reported as an unknown timing with an empty name.
    for (const QString& pair : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // With no '=', eq is -1 and left(-1) returns the whole pair, so the error names all of it.
        const QString name = pair.left(eq).trimmed();
        // Only the first '=' splits, so "x=1=2" gives the value "1=2", which then fails as a bad
        // value.
        const QString value = eq < 0 ? QString() : pair.mid(eq + 1);
        const auto field = fields().constFind(name);
        // A real name with no '=' (plain "dfu_wait_timeout") is also reported as unknown.
        if (eq < 0 || field == fields().constEnd()) {
            if (error) *error = QStringLiteral("unknown timing '%1'").arg(name);
            return false;
        }
        bool ok = true;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(result.*member)>;
                if constexpr (std::is_same_v<T, QList<double>>) {
                    QList<double> list;
                    // A list replaces the default entirely, so "gv_attempts=1" leaves a single
                    // attempt; an empty piece from "0.2//0.2" or a trailing '/' fails and refuses
                    // the whole pair.
                    for (const QString& piece : value.split(QLatin1Char('/'))) {
                        const auto time = parse_time(piece);
                        if (!time) { ok = false; return; }
                        list.append(*time);
                    }
                    result.*member = list;
                } else {
                    const auto time = parse_time(value);
                    if (!time) { ok = false; return; }
                    result.*member = static_cast<T>(*time);
                }
            },
            *field);
        // The first bad pair ends the parse, and pairs already written into result are dropped
        // with it.
        if (!ok) {
            if (error) *error = QStringLiteral("timing '%1' has a bad value '%2'").arg(name, value);
            return false;
        }
    }
    base = result;
    return true;
}

bool apply_sim_timings_from_environment(QString* error) {
    const QString spec = qEnvironmentVariable(SIM_TIMINGS_ENV);
    // An unset or empty variable keeps the current timings and counts as success.
    if (spec.isEmpty()) return true;
    // Starting from the installed timings keeps every value set earlier through set_timings unless
    // the variable names it.
    Timings t = timings();
    if (!apply_timing_overrides(t, spec, error)) return false;
    set_timings(t);
    return true;
}

}  // namespace orvi
