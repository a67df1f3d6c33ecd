/*
 * Turns the box's serial replies into text and versions, and probes a port for a box.
 * parse_version splits version texts into digit pieces without leading zeros, and compare_versions
 * orders them by length, then by text; is_new_hardware applies this against MIN_NEW_HW_VERSION.
 * probe_port_for_orvi opens a SerialLink and sends GV_CMD. It reads until "RV," arrives or its
 * limit passes, then tests the bytes with contains_version_report and logs one line for each
 * outcome.
 */
#include "device/protocol.h"

#include "device/serial_link.h"
#include "host/config.h"
#include "host/timings.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <chrono>
#include <thread>

namespace orvi {

namespace {

void pause(double seconds) {
    // Zero or negative durations skip the sleep.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const QByteArray RV_PREFIX = QByteArrayLiteral("RV,");

bool is_version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

QString decode_reply(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed(); }

QStringList reply_lines(const QString& text) {
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    // Empty text gives no lines instead of one empty line; "a\r\nb\rc" gives a, b and c.
    if (text.isEmpty()) return {};
    return text.split(line_break);
}

std::optional<QString> parse_version_report(const QString& text) {
    static const QRegularExpression report(QStringLiteral("RV,([0-9.]+)"));
    const QRegularExpressionMatch match = report.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

bool contains_version_report(const QByteArray& bytes) {
    // Every "RV," occurrence is checked, not only the first: in "RV,x RV,2" the first fails and
    // the second matches. A prefix at the very end of the bytes does not count.
    for (qsizetype at = bytes.indexOf(RV_PREFIX); at >= 0; at = bytes.indexOf(RV_PREFIX, at + 1)) {
        const qsizetype next = at + RV_PREFIX.size();
        if (next < bytes.size() && is_version_char(bytes.at(next))) return true;
    }
    return false;
}

std::optional<QStringList> parse_version(const QString& version) {
    QStringList pieces;
    for (const QString& piece : version.split(QLatin1Char('.'))) {
        if (piece.isEmpty()) return std::nullopt;
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        // Kept as digit text so that any length compares exactly.
        qsizetype first = 0;
        while (first < piece.size() - 1 && piece.at(first) == QLatin1Char('0')) ++first;
        pieces.append(piece.mid(first));
    }
    return pieces;
}

int compare_versions(const QStringList& a, const QStringList& b) {
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        // Without leading zeros, the longer piece is the larger number and equal lengths compare
        // as text: "10" beats "9" by length, "12" beats "11" by text.
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        const int order = a[i].compare(b[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // Equal up to the shorter list: the shorter one is smaller, so 1.2 comes before 1.2.0.
    return a.size() < b.size() ? -1 : 1;
}

bool is_new_hardware(const QString& version) {
    const auto pieces = parse_version(version);
    if (!pieces) return false;
    return compare_versions(*pieces, *parse_version(MIN_NEW_HW_VERSION)) >= 0;
}

QString hex_dump(const QByteArray& bytes, qsizetype limit) {
    const QByteArray shown = limit >= 0 ? bytes.left(limit) : bytes;
    return QString::fromLatin1(shown.toHex(' '));
}

QByteArray listen_window(SerialLink& link, double seconds) {
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() / 1e9 < seconds) {
        // The loop runs the full window even after data arrives; only an empty read pauses.
        if (link.read(received, 256) == 0) pause(timings().empty_read_pause);
    }
    return received;
}

bool probe_port_for_orvi(const QString& device, int baud, std::optional<double> timeout, const ProbeLogFn& log_fn) {
    const auto log = [&](const QString& message, LogTag tag) {
        if (log_fn) log_fn(message, tag);
    };
    const Timings& t = timings();
    const double limit = timeout.value_or(t.probe_timeout);
    QElapsedTimer started;
    started.start();
    const auto elapsed = [&] { return QString::number(started.nsecsElapsed() / 1e9, 'f', 2); };

    bool opened = false;
    QByteArray received;
    try {
        SerialLink link;
        link.open(device, baud, t.gv_read_timeout);
        // opened tells the log whether a failure came while opening or during the exchange.
        opened = true;
        pause(t.probe_settle);
        // Bytes already waiting are dropped, so only what arrives after this GV is examined.
        link.discard_input();
        link.write(GV_CMD);
        link.wait_written();
        QElapsedTimer listening;
        listening.start();
        while (listening.nsecsElapsed() / 1e9 < limit) {
            const qint64 got = link.read(received, 256);
            // Reading stops as soon as the raw prefix is seen; the digit-or-dot check happens
            // below on all received bytes.
            if (received.contains(RV_PREFIX)) break;
            if (got == 0) pause(t.empty_read_pause);
        }
        link.close();
    } catch (const SerialError& error) {
        log(QStringLiteral("Probe %1: %2 failed after %3s (%4: %5)")
                .arg(device, opened ? QStringLiteral("TX/RX") : QStringLiteral("open"), elapsed(), error.kind(),
                     error.message()),
            LogTag::warn);
        return false;
    }

    if (received.isEmpty()) {
        log(QStringLiteral("Probe %1: opened OK, GV sent, no response in %2s").arg(device, elapsed()), LogTag::warn);
        return false;
    }
    if (contains_version_report(received)) {
        log(QStringLiteral("Probe %1: matched RV in %2s (%3 bytes received)").arg(device, elapsed()).arg(received.size()),
            LogTag::info);
        return true;
    }
    log(QStringLiteral("Probe %1: %2 bytes in %3s but no RV match (first 64 hex: %4)")
            .arg(device)
            .arg(received.size())
            .arg(elapsed(), hex_dump(received, 64)),
        LogTag::warn);
    return false;
}

}  // namespace orvi
