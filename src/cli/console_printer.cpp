/*
 * Turns the session's view calls into console output: either text lines, coloured and with
 * progress and the countdown redrawn on one line on a terminal, or one compact JSON object per
 * line for each event. Every output goes through write(), which stops printing once result() has
 * set closed_, so the result stays the last thing printed. Text lines pass through line(), which
 * first prints any pending section header and ends an open in-place line, so a redrawn line is
 * never overwritten by the next full line. Without --verbose, dim log lines are dropped and
 * counted against the pending section, which then prints as one summary line instead of a bare
 * header. After set_box() every line carries the port and every JSON event a box object.
 */
#include "cli/console_printer.h"

#include "session/port_verdict.h"
#include "session/session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <algorithm>
#include <utility>

namespace orvi::cli {

namespace {

// ANSI colours standing for the developer window's log colours.
const char* ansi_for(LogTag tag) {
    switch (tag) {
    // Info keeps the terminal's own colour: the empty code makes paint_code() return the text
    // untouched.
    case LogTag::info: return "";
    case LogTag::ok: return "\x1b[32m";       // SUCCESS
    case LogTag::warn: return "\x1b[33m";     // WARNING
    case LogTag::error: return "\x1b[31m";    // ERR
    case LogTag::accent: return "\x1b[36m";   // ACCENT
    case LogTag::dim: return "\x1b[90m";      // TEXT_DIM
    case LogTag::section: return "\x1b[1;94m";  // ACCENT2, bold
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "";
}

// An absent value becomes JSON null rather than an empty string.
QJsonValue text_or_null(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Both an empty string and the "-" that RunResult uses for none become JSON null, so a script
// tests one value.
QJsonValue dash_is_null(const QString& text) {
    return text.isEmpty() || text == QLatin1String("-") ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Steps count from 1; zero or a negative number means no step and goes out as null.
QJsonValue step_or_null(int step) { return step > 0 ? QJsonValue(step) : QJsonValue(QJsonValue::Null); }

// Four uppercase hex digits with leading zeros, e.g. 0x10c4 gives "10C4"; an absent id gives an
// empty string, which dash_is_null() turns into null.
QString hex_id(const std::optional<quint16>& id) {
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')).toUpper() : QString();
}

}  // namespace

bool console_needs_plain_markers(bool windows, bool console, bool windows_terminal) {
    // Only a Windows console outside Windows Terminal needs the fallbacks; a file or pipe on
    // Windows keeps the markers.
    return windows && console && !windows_terminal;
}

QString plain_markers(const QString& text) {
    static const std::pair<QString, QString> fallbacks[] = {
        {QStringLiteral("✔"), QStringLiteral("OK")},
        {QStringLiteral("✘"), QStringLiteral("X")},
        {QStringLiteral("⏳"), QStringLiteral("...")},
        {QStringLiteral("⚠"), QStringLiteral("!")},
    };
    QString out = text;
    // Each marker is replaced wherever it occurs, e.g. "✔ done" becomes "OK done".
    for (const auto& [marker, plain] : fallbacks) out.replace(marker, plain);
    return out;
}

ConsolePrinter::ConsolePrinter(ConsoleStyle style, std::FILE* out) : style_(style), out_(out) {}

void ConsolePrinter::write(const QString& text) {
    // Once result() has set closed_, nothing more reaches the stream. Each write is flushed so a
    // script reading a pipe sees the line at once.
    if (closed_) return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}

void ConsolePrinter::set_box(const QString& port, const QString& location, const QString& serial) {
    box_ = QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("location"), location},
                       {QStringLiteral("serial"), serial}};
    // line() puts this prefix before every text line; the two spaces keep the port apart from the
    // text.
    line_prefix_ = port + QStringLiteral("  ");
    style_.in_place = false;  // several boxes' progress lines would overwrite each other
}

void ConsolePrinter::summary_text(const QString& table, int exit_code) {
    line(QStringLiteral("========== BATCH SUMMARY =========="));
    for (const QString& row : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) line(row);
    // Exit code 0 reads as PASS and any other as FAIL, followed by the code, e.g. 2 gives "BATCH
    // FAIL  exit=2".
    line(QStringLiteral("BATCH %1  exit=%2").arg(exit_code == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL")).arg(exit_code));
}

void ConsolePrinter::summary_json(const QJsonArray& boxes, int exit_code) {
    emit_json({{QStringLiteral("event"), QStringLiteral("summary")},
               {QStringLiteral("boxes"), boxes},
               {QStringLiteral("exit_code"), exit_code}});
}

void ConsolePrinter::emit_json(const QJsonObject& object) {
    QJsonObject shown = object;
    // After set_box() the box object is added to every event, replacing any "box" key the caller
    // set.
    if (box_) shown.insert(QStringLiteral("box"), *box_);
    // The compact form keeps each event on one line, so a reader can take one JSON object per
    // line.
    write(QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void ConsolePrinter::close_in_place() {
    // Nothing to do unless an in-place line is open; the width reset makes padding start over for
    // the next redrawn line.
    if (!line_open_) return;
    line_open_ = false;
    in_place_width_ = 0;
    write(QStringLiteral("\n"));
}

void ConsolePrinter::line(const QString& text) {
    // The pending header comes first, then the open in-place line is ended, so both the header and
    // this line start on fresh lines.
    finish_pending_section();
    close_in_place();
    write(line_prefix_ + (style_.plain_markers ? plain_markers(text) : text) + QLatin1Char('\n'));
}

void ConsolePrinter::in_place(const QString& text) {
    finish_pending_section();
    const QString shown = style_.plain_markers ? plain_markers(text) : text;
    if (style_.erase_line) {
        // Carriage return goes back to the line start and ESC[K clears the rest, so no padding is
        // needed; no line prefix is written, since set_box() turns in-place redraws off.
        write(QStringLiteral("\r\x1b[K") + shown);
    } else {
        // Without ESC[K the rest of a longer line before stays on screen: cover it with spaces. Colour codes
        // take no room on screen but count here, so the padding errs on the long side.
        const qsizetype width = shown.size();
        // E.g. after "  flash 100%" (12 characters), drawing "  flash 5%" (10) adds two spaces.
        // The width only grows, so the padding covers the longest line drawn since the last close.
        write(QLatin1Char('\r') + shown + QString(std::max<qsizetype>(0, in_place_width_ - width), QLatin1Char(' ')));
        in_place_width_ = std::max(in_place_width_, width);
    }
    // The next line() or close_in_place() ends this line with a newline.
    line_open_ = true;
}

void ConsolePrinter::print_separator(const QString& title) {
    const QString rule = separator_rule();
    // A blank line, then the title between two rules, all in the section colour; going through
    // line() gives each the batch prefix.
    line(QString());
    line(paint(rule, LogTag::section));
    line(paint(QStringLiteral("  ") + title, LogTag::section));
    line(paint(rule, LogTag::section));
}

void ConsolePrinter::finish_pending_section() {
    // The section is cleared before anything prints, because print_separator() and line() call
    // back into this function and would otherwise print it again.
    const std::optional<PendingSection> section = std::exchange(pending_section_, std::nullopt);
    if (!section) return;
    // With nothing hidden the usual header prints; with hidden lines, a title X with 12 of them
    // gives one dim line "X: 12 line(s) not shown (--verbose shows them)".
    if (section->hidden_lines == 0) {
        print_separator(section->title);
    } else {
        line(paint(QStringLiteral("%1: %2 line(s) not shown (--verbose shows them)")
                       .arg(section->title)
                       .arg(section->hidden_lines),
                   LogTag::dim));
    }
}

QString ConsolePrinter::paint_code(const QString& text, const char* code) const {
    // Without the colour option, or with an empty code, the text stays as it is.
    if (!style_.color || !*code) return text;
    // Colour each line on its own, so a block's colour never bleeds into a line that a pager cuts.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines) {
        // Empty lines get no codes and stay blank; each painted line ends with the reset ESC[0m.
        if (!l.isEmpty()) l = QString::fromLatin1(code) + l + QStringLiteral("\x1b[0m");
    }
    return lines.join(QLatin1Char('\n'));
}

QString ConsolePrinter::paint(const QString& text, LogTag tag) const { return paint_code(text, ansi_for(tag)); }

void ConsolePrinter::log_entry(const ScreenLogEntry& entry) {
    if (entry.tag == LogTag::dim && !style_.verbose) {
        // Every line of a hidden entry counts: text with two newlines adds 3. With no pending
        // section the entry is just dropped.
        if (pending_section_) pending_section_->hidden_lines += int(entry.text.count(QLatin1Char('\n'))) + 1;
        return;
    }
    // The dim filter above runs first, so without --verbose those lines are missing from the JSON
    // events too.
    if (style_.json) {
        // Indexed by the kind's integer value, so this order has to follow the order of
        // ScreenLogEntry::Kind.
        static const char* const kinds[] = {"message", "separator", "block"};
        QJsonObject o{{QStringLiteral("event"), QStringLiteral("log")},
                      {QStringLiteral("kind"), QLatin1String(kinds[int(entry.kind)])},
                      {QStringLiteral("tag"), tag_name(entry.tag)},
                      {QStringLiteral("step"), step_or_null(entry.step)},
                      {QStringLiteral("text"), entry.text}};
        // Only messages carry a time; separator and block events have none.
        if (entry.kind == ScreenLogEntry::Kind::message) o.insert(QStringLiteral("time"), entry.time);
        emit_json(o);
        return;
    }
    switch (entry.kind) {
    case ScreenLogEntry::Kind::message:
        // The bracketed time is painted dim on its own, so only the message takes the entry's
        // colour.
        line(paint(QStringLiteral("[%1]  ").arg(entry.time), LogTag::dim) + paint(entry.text, entry.tag));
        break;
    case ScreenLogEntry::Kind::separator:
        // A new separator first settles the previous section: its header if nothing was hidden,
        // otherwise its count line.
        finish_pending_section();
        if (style_.verbose) {
            print_separator(entry.text);
        } else {
            // Printed once something visible follows; a section of hidden lines only becomes one line.
            pending_section_ = PendingSection{entry.text};
        }
        break;
    case ScreenLogEntry::Kind::block:
        line(paint(entry.text, entry.tag));
        break;
    }
}

void ConsolePrinter::step(int row, StepState state) {
    if (!style_.json) return;  // the terminal shows the step separators and lines
    // Rows count from zero while event steps count from 1: row 0 is reported as step 1.
    emit_json({{QStringLiteral("event"), QStringLiteral("step")},
               {QStringLiteral("step"), row + 1},
               {QStringLiteral("state"), step_state_name(state)}});
}

void ConsolePrinter::status(const QString& text) {
    // Status text goes out only as a JSON event; the terminal prints nothing for it.
    if (style_.json) emit_json({{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
}

void ConsolePrinter::progress(const QString& phase, int percent) {
    if (style_.json) {
        emit_json({{QStringLiteral("event"), QStringLiteral("progress")},
                   {QStringLiteral("phase"), phase},
                   {QStringLiteral("percent"), percent}});
        return;
    }
    const QString text = QStringLiteral("  %1 %2%").arg(phase).arg(percent);
    if (style_.in_place) {
        // A new phase ends the previous phase's redrawn line so that line stays on screen, and the
        // new phase starts a fresh one.
        if (phase != last_progress_phase_) close_in_place();
        in_place(paint(text, LogTag::accent));
    } else {
        // Into a file or a pipe: one line per phase and per tenth, not one per redraw.
        const int bucket = percent / 10;
        // E.g. 37% and 39% share bucket 3 and print once, while 40% starts bucket 4; a new phase
        // always prints, whatever its bucket.
        if (phase == last_progress_phase_ && bucket == last_progress_bucket_) return;
        last_progress_bucket_ = bucket;
        line(text);
    }
    // Kept in both branches: the redraw path needs it to notice a phase change, the line path to
    // compare buckets within a phase.
    last_progress_phase_ = phase;
}

void ConsolePrinter::device_status(const QString& main, const QString& sub) {
    // A pass repeats the status it already showed; say it once.
    const QString key = main + QLatin1Char('\n') + sub;
    // A status pair identical to the last one is dropped; the newline in the key keeps "ab" with
    // "c" apart from "a" with "bc".
    if (key == last_device_status_) return;
    last_device_status_ = key;
    if (style_.json) {
        emit_json({{QStringLiteral("event"), QStringLiteral("scan")},
                   {QStringLiteral("status"), main},
                   {QStringLiteral("detail"), sub}});
        return;
    }
    // The leading marker picks the colour: ✔ green, ✘ red, anything else yellow. The test runs
    // before line() swaps in plain markers, so it works on consoles that show OK and X.
    const LogTag tag = main.startsWith(QStringLiteral("✔")) ? LogTag::ok
                       : main.startsWith(QStringLiteral("✘")) ? LogTag::error
                                                              : LogTag::warn;
    line(paint(main, tag));
    // Detail lines are indented three spaces under the status; blank ones are skipped.
    for (const QString& l : sub.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) line(QStringLiteral("   ") + l);
}

void ConsolePrinter::port_found(const QString& device, const QString& description, bool via_probe) {
    if (!style_.json) return;  // the device status already named it
    emit_json({{QStringLiteral("event"), QStringLiteral("port")},
               {QStringLiteral("port"), device},
               {QStringLiteral("description"), description},
               {QStringLiteral("via_probe"), via_probe}});
}

void ConsolePrinter::session_started(const QJsonObject& settings) {
    if (style_.json) {
        QJsonObject o = settings;
        o.insert(QStringLiteral("event"), QStringLiteral("session"));
        emit_json(o);
        return;
    }
    // JSON gets the settings as they are with "event" added; text mode reads only log_file, repair
    // and port.
    const QString log = settings.value(QStringLiteral("log_file")).toString();
    if (settings.value(QStringLiteral("repair")).toBool()) {
        line(paint(QStringLiteral("Repairing the box left in DFU mode — log file: %1").arg(log), LogTag::accent));
    } else {
        line(paint(QStringLiteral("Updating the box on %1 — log file: %2")
                       .arg(settings.value(QStringLiteral("port")).toString(), log),
                   LogTag::accent));
    }
}

void ConsolePrinter::abort(const QString& kind, int step, std::optional<int> countdown, const QString& text) {
    if (style_.json) {
        emit_json({{QStringLiteral("event"), QStringLiteral("abort")},
                   {QStringLiteral("kind"), kind},
                   {QStringLiteral("step"), step_or_null(step)},
                   {QStringLiteral("countdown"), countdown ? QJsonValue(*countdown) : QJsonValue(QJsonValue::Null)},
                   {QStringLiteral("text"), text}});
        return;
    }
    // Text mode shows only the message; kind, step and countdown are for JSON.
    line(paint(text, LogTag::warn));
}

void ConsolePrinter::countdown(int remaining) {
    if (style_.json) {
        emit_json({{QStringLiteral("event"), QStringLiteral("countdown")}, {QStringLiteral("remaining"), remaining}});
        return;
    }
    const QString text = QStringLiteral("⏳  FINISHING — DO NOT POWER OFF  (%1s)").arg(remaining);
    if (style_.in_place) {
        in_place(paint(text, LogTag::warn));
    } else if (remaining % 5 == 0) {
        line(text);
    }
}

void ConsolePrinter::notice(const QString& text) {
    if (style_.json) {
        emit_json({{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), text}});
        return;
    }
    line(paint(text, LogTag::warn));
}

void ConsolePrinter::port_list(const QList<ListedPort>& ports) {
    if (style_.json) {
        QJsonArray array;
        for (const ListedPort& p : ports) {
            // Vendor and product ids go out as hex strings, or null when the port has none.
            array.append(QJsonObject{{QStringLiteral("port"), p.entry.device},
                                     {QStringLiteral("description"), p.entry.description},
                                     {QStringLiteral("vid"), dash_is_null(hex_id(p.entry.vid))},
                                     {QStringLiteral("pid"), dash_is_null(hex_id(p.entry.pid))},
                                     {QStringLiteral("kind"), p.kind},
                                     {QStringLiteral("why"), p.why}});
        }
        emit_json({{QStringLiteral("event"), QStringLiteral("ports")}, {QStringLiteral("ports"), array}});
        return;
    }
    if (ports.isEmpty()) {
        line(QStringLiteral("(no ports found)"));
        return;
    }
    for (const ListedPort& p : ports) {
        // A port left alone always says why; the box and a probed port say what the scan does with them.
        const QString verdict = p.kind == QLatin1String("box")     ? QStringLiteral("Orvi box (maker's driver)")
                                : p.kind == QLatin1String("probe") ? QStringLiteral("USB serial, probed with GV")
                                                                   : QStringLiteral("not a box: %1").arg(p.why);
        const QString description =
            p.entry.description.isEmpty() ? QStringLiteral("(no description)") : p.entry.description;
        const QString ids = usb_ids_text(p.entry);
        // Padding the device to 8 and the verdict to 26 columns lines up the list; longer values
        // are not cut, they push the rest right.
        QString text = QStringLiteral("%1  %2  —  %3").arg(p.entry.device.leftJustified(8), verdict.leftJustified(26),
                                                           description);
        // The ids are added only when the reason is not already that same text, so they are not
        // printed twice.
        if (p.why != ids) text += QStringLiteral("  [%1]").arg(ids);
        line(text);
    }
}

QString ConsolePrinter::result_line(const RunResult& r) {
    // The fields in the order of the log's RESULT line, so one pattern reads both.
    QString text = QStringLiteral("RESULT: %1  step=%2  reason=%3")
                       .arg(r.result, r.step.isEmpty() ? QStringLiteral("-") : r.step,
                            r.reason.isEmpty() ? QStringLiteral("-") : r.reason);
    // Firmware and duration fields appear only when a duration was recorded, with "-" for a
    // missing firmware version.
    if (r.duration_s) {
        text += QStringLiteral("  fw_pre=%1  fw_post=%2  duration=%3s")
                    .arg(r.fw_pre.value_or(QStringLiteral("-")), r.fw_post.value_or(QStringLiteral("-")))
                    .arg(*r.duration_s);
    }
    if (!r.log_file.isEmpty()) text += QStringLiteral("  log=%1").arg(r.log_file);
    return text;
}

void ConsolePrinter::result(const RunResult& r) {
    if (closed_) return;
    // A script reads the last line (or object) as the result: nothing is printed after it.
    const auto close = qScopeGuard([this] { closed_ = true; });
    if (style_.json) {
        bool step_ok = false;
        // A step that is not a plain number, such as "-", fails toInt and goes out as null; "4"
        // becomes 4.
        const int step = r.step.toInt(&step_ok);
        emit_json({{QStringLiteral("event"), QStringLiteral("result")},
                   {QStringLiteral("result"), r.result},
                   {QStringLiteral("exit_code"), r.exit_code},
                   {QStringLiteral("reason"), dash_is_null(r.reason)},
                   {QStringLiteral("step"), step_ok ? QJsonValue(step) : QJsonValue(QJsonValue::Null)},
                   {QStringLiteral("fw_pre"), text_or_null(r.fw_pre)},
                   {QStringLiteral("fw_post"), text_or_null(r.fw_post)},
                   {QStringLiteral("duration_s"), r.duration_s ? QJsonValue(*r.duration_s) : QJsonValue(QJsonValue::Null)},
                   {QStringLiteral("log_file"), dash_is_null(r.log_file)}});
        return;
    }
    // PASS is green, ABORTED yellow and any other result red.
    const LogTag tag = r.result == QLatin1String("PASS") ? LogTag::ok
                       : r.result == QLatin1String("ABORTED") ? LogTag::warn
                                                               : LogTag::error;
    line(paint(result_line(r), tag));
}

}  // namespace orvi::cli
