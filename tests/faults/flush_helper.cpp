// A second updater for the concurrent-flush tests: a real process that flushes whole sessions into a log
// folder through the program's own write_log_file, as another copy of the updater on the same PC would.
//
//   orvi_flush_helper LOG_DIR TAG LINES GO_FILE [STOP_FILE]
//
// Builds a session of LINES lines, each naming TAG, its session number and its line number, waits until
// GO_FILE exists (so several helpers start together), then flushes it. With STOP_FILE it keeps flushing
// numbered sessions, 20 ms apart, until STOP_FILE exists. Prints how many sessions it flushed.
// Exit 0, or 2 when a flush reported lost lines, 3 on bad arguments.
#include "log/log_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QStringList session_entries(const QString& tag, int session, int lines) {
    QStringList entries;
    entries.reserve(lines + 2);
    entries << QStringLiteral("\n========== SESSION START  helper=%1  n=%2 ==========").arg(tag).arg(session);
    // Long lines make a large session without many entries; the numbers let the test find a gap.
    const QString filler(120, QLatin1Char('x'));
    for (int i = 0; i < lines; ++i) {
        entries << QStringLiteral("[12:00:00] [INFO] step=4 helper=%1 n=%2 line=%3 %4").arg(tag).arg(session).arg(i).arg(filler);
    }
    entries << QStringLiteral("========== SESSION END  helper=%1  n=%2 ==========").arg(tag).arg(session);
    return entries;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: orvi_flush_helper LOG_DIR TAG LINES GO_FILE [STOP_FILE]\n");
        return 3;
    }
    orvi::set_log_dir(args[1]);
    const QString tag = args[2];
    const int lines = args[3].toInt();
    const QString go_file = args[4];
    const QString stop_file = args.value(5);

    QStringList entries = session_entries(tag, 0, lines);
    // A start barrier shared by several processes; polled finely so that they really start together.
    while (!QFileInfo::exists(go_file)) pause_ms(1);

    int flushed = 0;
    bool all_written = true;
    while (true) {
        all_written = orvi::write_log_file(entries) && all_written;
        ++flushed;
        // The cap only keeps a forgotten helper from filling the disk.
        if (stop_file.isEmpty() || QFileInfo::exists(stop_file) || flushed >= 5000) break;
        pause_ms(20);
        entries = session_entries(tag, flushed, lines);
    }
    std::printf("%d\n", flushed);
    return all_written ? 0 : 2;
}
