/*
 * Grows the sessions of a given log into a large synthetic support log and times reading and
 * explaining it. The log is split at each session marker, the pieces are repeated in turn with a
 * moved start time, each padded to an equal share of the wanted size, and the whole is read three
 * times, keeping the fastest.
 */
#include "bench/explain_reading.h"

#include "log/log_reader.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

namespace orvi::bench {

namespace {
// Used only in the printed ratio.
constexpr double TARGET_MS = 1000.0;
}

ExplainReading measure_explain(const QString& log, int sessions, qsizetype bytes) {
    ExplainReading out;
    QStringList found;
    const QString start = QStringLiteral("========== SESSION START");
    // Each piece runs from one marker up to the next; anything before the first marker is dropped.
    for (qsizetype at = log.indexOf(start); at >= 0;) {
        const qsizetype next = log.indexOf(start, at + start.size());
        found << log.mid(at, next < 0 ? -1 : next - at);
        at = next;
    }
    if (found.isEmpty()) {
        out.note = QStringLiteral("no session in the benchmark's log: nothing to read");
        return out;
    }
    // Each session's share, in characters: 5 MiB over 200 sessions is 26214.
    const qsizetype per_session = bytes / sessions;
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0));
    QByteArray text;
    text.reserve(bytes + bytes / 10);
    for (int i = 0; i < sessions; ++i) {
        QString s = found[i % found.size()];
        const qsizetype line_end = s.indexOf(QLatin1Char('\n'));
        // Overwrites 19 characters from position 26 of the piece with a time 97 s later for each
        // repeat.
        s.replace(26, 19, first.addSecs(qint64(i) * 97).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QString pad;
        const QString block = QStringLiteral("  USB\\VID_0483&PID_5740\\8&2a9b7c1&0&%1  STMicroelectronics Virtual COM Port\r\n");
        // Whole blocks are added until the share is reached, so a session can overshoot it by up
        // to one block; the padding goes right after the first line.
        for (int n = 0; s.size() + pad.size() < per_session; ++n) pad += block.arg(n);
        s.insert(line_end + 1, pad);
        text += s.toUtf8();
    }
    out.megabytes = double(text.size()) / (1024.0 * 1024.0);
    double best = -1;
    // Best of three damps noise; the session count and note come from the last run.
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const LogReading reading = read_log_text(text, QStringLiteral("orvi_updater.log"));
        const QString table = explain_table(reading);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        out.sessions = int(reading.sessions.size());
        if (table.isEmpty()) out.note = QStringLiteral("the table came out empty");
        if (best < 0 || ms < best) best = ms;
    }
    out.read_ms = best;
    return out;
}

void print_explain(const ExplainReading& r) {
    std::printf("Reading a log with --explain\n");
    // Reported as not measured only when there is a note and no session was read.
    if (!r.note.isEmpty() && r.sessions == 0) {
        std::printf("  not measured: %s\n\n", qPrintable(r.note));
        return;
    }
    std::printf("  %.1f MB, %d sessions: %.0f ms (target %.0f ms, ratio %.2f)%s\n\n", r.megabytes, r.sessions, r.read_ms,
                TARGET_MS, r.read_ms / TARGET_MS, r.note.isEmpty() ? "" : qPrintable(QStringLiteral("; ") + r.note));
}

}  // namespace orvi::bench
