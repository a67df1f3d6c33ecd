/*
 * Builds the programmer's command lines and reads its output. Every device command shares the same
 * connect arguments, and the listing parser turns `-l usb` text into devices. The phase,
 * percentage and tag helpers feed CliStatusTracker, which remembers the last phase between lines.
 * LineSplitter carries a partial line and a pending CR from one chunk to the next, so feed must be
 * called in stream order and finish once at the end.
 */
#include "dfu/programmer.h"

#include <QRegularExpression>

namespace orvi {

namespace {
const QString PORT_ARG = QStringLiteral("port=USB1");

// -c port=USB1, with sn=<serial> when one is given.
QStringList connect_args(const QString& serial) {
    // sn= is added only for a non-empty serial; without it the bare port=USB1 lets the tool take
    // the first DFU device.
    QStringList args{QStringLiteral("-c"), PORT_ARG};
    if (!serial.isEmpty()) args << QStringLiteral("sn=") + serial;
    return args;
}
}  // namespace

// Built without connect_args, so the probe never names a serial.
QStringList cli_driver_probe_args() {
    return {QStringLiteral("-c"), PORT_ARG, QStringLiteral("-ob"), QStringLiteral("displ")};
}

QStringList cli_version_args() { return {QStringLiteral("--version")}; }

QStringList cli_list_usb_args() { return {QStringLiteral("-l"), QStringLiteral("usb")}; }

QStringList cli_program_command(const QString& cli, const QString& image, const QString& addr, const QString& serial) {
    // Erase all, write the image at addr, then verify: e.g. cli -c port=USB1 sn=ABC -e all -w
    // fw.bin <addr> -v.
    return QStringList{cli} + connect_args(serial) +
           QStringList{QStringLiteral("-e"), QStringLiteral("all"), QStringLiteral("-w"), image, addr, QStringLiteral("-v")};
}

QStringList cli_go_command(const QString& cli, const QString& addr, const QString& serial) {
    return QStringList{cli} + connect_args(serial) + QStringList{QStringLiteral("-g"), addr};
}

QStringList cli_reset_command(const QString& cli, const QString& serial) {
    return QStringList{cli} + connect_args(serial) + QStringList{QStringLiteral("-rst")};
}

bool is_usable_usb_serial(const QString& serial) {
    // Anchored at both ends, so one disallowed character anywhere rejects the whole serial, and
    // {1,64} rejects an empty one.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return form.match(serial).hasMatch();
}

QList<ListedDfuDevice> parse_usb_listing(const QString& output) {
    QList<ListedDfuDevice> devices;
    // Stays false until the first device line, so a serial seen before any index starts its own
    // entry.
    bool open = false;  // the last device may still take fields
    // Runs of CR and LF split as one break; any line without a colon is skipped.
    for (const QString& raw : output.split(QRegularExpression(QStringLiteral("[\\r\\n]+")))) {
        const qsizetype colon = raw.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        // Only the first colon splits, so a value containing colons stays whole; "  Device  Index
        // :" yields the key "device index".
        const QString key = raw.left(colon).simplified().toLower();
        const QString value = raw.mid(colon + 1).trimmed();
        if (key == QLatin1String("device index")) {
            devices.append({value, QString()});
            open = true;
        } else if (key == QLatin1String("serial number")) {
            // A serial opens a new device when none is open or the open one already has a serial:
            // index USB1, serial A, serial B gives {USB1, A} and {"", B}.
            if (!open || !devices.last().serial.isEmpty()) devices.append({QString(), QString()});
            devices.last().serial = value;
            open = true;
        }
    }
    return devices;
}

// Phrases are lowercase and matched as substrings; two of them share "Programming flash...", which
// the tracker then treats as the same phase.
const QList<CliPhase>& CLI_PHASE_PATTERNS() {
    static const QList<CliPhase> patterns = {
        {QStringLiteral("mass erase command correctly executed"), QStringLiteral("Erase complete, programming...")},
        {QStringLiteral("mass erase ..."), QStringLiteral("Erasing flash...")},
        {QStringLiteral("memory programming"), QStringLiteral("Programming flash...")},
        {QStringLiteral("download in progress"), QStringLiteral("Programming flash...")},
        {QStringLiteral("file download complete"), QStringLiteral("Programming complete, verifying...")},
        {QStringLiteral("read progress"), QStringLiteral("Verifying flash...")},
        {QStringLiteral("download verified successfully"), QStringLiteral("Verification complete.")},
        {QStringLiteral("running program"), QStringLiteral("Starting application...")},
        {QStringLiteral("start operation achieved successfully"), QStringLiteral("Application started.")},
    };
    return patterns;
}

// Case-sensitive contains, so the caller must pass the line already lowered.
std::optional<QString> cli_phase_of(const QString& low) {
    for (const CliPhase& phase : CLI_PHASE_PATTERNS()) {
        if (low.contains(phase.phrase)) return phase.status;
    }
    return std::nullopt;
}

std::optional<QString> cli_percent_of(const QString& line) {
    // Unanchored, so "1234%" yields "234"; the loop below keeps the last match, so "10% ... 45%"
    // gives "45".
    static const QRegularExpression pct(QStringLiteral("(\\d{1,3})%"));
    std::optional<QString> last;
    auto it = pct.globalMatch(line);
    while (it.hasNext()) last = it.next().captured(1);
    return last;
}

LogTag classify_cli_line(const QString& low) {
    static const QStringList success = {QStringLiteral("success"), QStringLiteral("complete"),
                                        QStringLiteral("verified"), QStringLiteral("done")};
    static const QStringList failure = {QStringLiteral("error"), QStringLiteral("fail"), QStringLiteral("cannot"),
                                        QStringLiteral("unable")};
    const auto any_of = [&low](const QStringList& words) {
        for (const QString& word : words) {
            if (low.contains(word)) return true;
        }
        return false;
    };
    // Testing success first means "errors: 0, done" is tagged ok.
    if (any_of(success)) return LogTag::ok;
    if (any_of(failure)) return LogTag::error;
    return LogTag::dim;
}

std::optional<QString> CliStatusTracker::feed(const QString& line) {
    // Phases are compared by status text, so a phrase sharing the current status counts as a
    // repeat.
    const auto phase = cli_phase_of(line.toLower());
    const auto pct = cli_percent_of(line);
    if (phase && phase != last_phase_) {
        last_phase_ = phase;
        // e.g. "Download in progress 40%" after the erase gives "Programming flash... (40%)".
        return pct ? QStringLiteral("%1 (%2%)").arg(*phase, *pct) : *phase;
    }
    // A bare percentage reuses the last phase: "75%" gives "Programming flash... (75%)".
    if (pct && last_phase_) return QStringLiteral("%1 (%2%)").arg(*last_phase_, *pct);
    return std::nullopt;
}

QStringList LineSplitter::feed(const QString& chunk) {
    QStringList lines;
    for (const QChar c : chunk) {
        // skip_lf_ persists between calls, so a CR ending one chunk and an LF starting the next
        // make one break.
        if (skip_lf_) {
            skip_lf_ = false;
            if (c == QLatin1Char('\n')) continue;  // the LF of a CR LF pair
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Empty lines are returned too: "a\n\nb" gives "a" and "", and keeps "b" pending.
            lines.append(pending_);
            pending_.clear();
            skip_lf_ = c == QLatin1Char('\r');
        } else {
            pending_.append(c);
        }
    }
    return lines;
}

QString LineSplitter::finish() {
    QString rest;
    rest.swap(pending_);
    // Clearing the flag keeps a CR that ended this stream from swallowing an LF at the start of
    // the next.
    skip_lf_ = false;
    return rest;
}

bool cli_probe_reports_no_device(const QString& output) {
    const QString low = output.toLower();
    // The output is lowered before the substring tests, so either phrase matches anywhere in it,
    // in any case.
    return low.contains(QStringLiteral("target device not found")) || low.contains(QStringLiteral("no st-link"));
}

}  // namespace orvi
