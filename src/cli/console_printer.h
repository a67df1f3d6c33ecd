// What the console face prints: the session's log lines as the developer window shows them (coloured on a
// terminal), or one JSON object per line for every event. Every call runs on the main thread, in the order
// the engine made its view calls.
#pragma once

#include "device/ports.h"
#include "session/session_view.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <optional>

namespace orvi::cli {

struct ConsoleStyle {
    bool json = false;
    bool verbose = false;  // show dim lines
    bool color = false;    // ANSI colours
    bool in_place = false; // redraw progress and countdown on one line (standard output is a terminal)
    // The terminal erases to the end of the line on ESC[K (on Windows only once virtual terminal processing
    // was switched on); otherwise a redrawn line is padded with spaces over the longer one before it.
    bool erase_line = true;
    bool plain_markers = false;  // the console's font cannot draw ✔ ✘ ⏳ ⚠ (see plain_markers())
};

// The Windows 10 console (conhost with its default fonts) draws none of ✔ ✘ ⏳ ⚠; Windows Terminal
// (WT_SESSION set), Linux and macOS terminals, files and pipes get them as they are.
bool console_needs_plain_markers(bool windows, bool console, bool windows_terminal);
// The markers replaced by their plain fallbacks: ✔ OK, ✘ X, ⏳ ..., ⚠ !.
QString plain_markers(const QString& text);

// How a run ended, for the last line.
struct RunResult {
    QString result;  // PASS, FAIL, ABORTED, NO_BOX, USAGE
    int exit_code = 0;
    QString reason;  // "-" for none
    QString step;    // "-" for none
    std::optional<QString> fw_pre;
    std::optional<QString> fw_post;
    std::optional<int> duration_s;
    QString log_file;
};

struct ListedPort {
    PortEntry entry;
    QString kind;  // box, probe, other
    QString why;   // why the scan takes it, probes it or leaves it alone
};

class ConsolePrinter {
public:
    ConsolePrinter(ConsoleStyle style, std::FILE* out);

    const ConsoleStyle& style() const { return style_; }

    // In a batch every printer speaks for one box: each line starts with its port, and every JSON event
    // carries "box": {port, location, serial}.
    void set_box(const QString& port, const QString& location, const QString& serial);

    void log_entry(const ScreenLogEntry& entry);
    void step(int row, StepState state);
    void status(const QString& text);
    void progress(const QString& phase, int percent);
    void device_status(const QString& main, const QString& sub);
    void port_found(const QString& device, const QString& description, bool via_probe);
    void session_started(const QJsonObject& settings);
    // kind: graceful, immediate or waiting (a repeated Ctrl-C); countdown in seconds for a graceful abort.
    void abort(const QString& kind, int step, std::optional<int> countdown, const QString& text);
    void countdown(int remaining);
    void notice(const QString& text);
    void port_list(const QList<ListedPort>& ports);
    // A batch's end: the table of its boxes (text) or a "summary" event with their results (JSON), and the
    // batch's exit code.
    void summary_text(const QString& table, int exit_code);
    void summary_json(const QJsonArray& boxes, int exit_code);
    // The run's result: the last thing printed; every call after it prints nothing.
    void result(const RunResult& result);
    bool closed() const { return closed_; }

    // The text of the last line (without colours).
    static QString result_line(const RunResult& result);

private:
    void emit_json(const QJsonObject& object);
    void line(const QString& text);               // a whole line; closes an open in-place line first
    void in_place(const QString& text);           // redraws the open in-place line
    void close_in_place();
    // Without --verbose a section whose lines are all hidden (the diagnostics blocks) is not printed as a
    // bare header: it becomes one line saying where its lines are.
    void finish_pending_section();
    void print_separator(const QString& title);
    QString paint(const QString& text, LogTag tag) const;
    QString paint_code(const QString& text, const char* code) const;
    void write(const QString& text);

    ConsoleStyle style_;
    std::FILE* out_;
    std::optional<QJsonObject> box_;
    QString line_prefix_;
    bool closed_ = false;  // the result is out
    bool line_open_ = false;
    qsizetype in_place_width_ = 0;  // characters of the open in-place line, for padding without ESC[K
    struct PendingSection {
        QString title;
        int hidden_lines = 0;
    };
    std::optional<PendingSection> pending_section_;
    QString last_device_status_;
    QString last_progress_phase_;
    int last_progress_bucket_ = -1;
};

}  // namespace orvi::cli
