/*
 * Reads session logs back and explains them. Bytes are split into numbered lines, each message
 * line is parsed into level, step and reason, and the lines from a SESSION START mark to its
 * SESSION END mark become one ReadSession, filled from the start line and the RESULT line. Each
 * failed session is then matched against signature_table() in order, and the first signature that
 * fits supplies its title, explanation, next action and evidence lines. read_log_text handles one
 * text and read_log_files merges files; explain_table and explain_json render the result. Damage
 * found on the way (mixed line endings, bad UTF-8, NUL bytes, overlong lines, sessions without
 * end) is reported as notes.
 */
#include "log/log_reader.h"

#include "log/log_signatures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace orvi {

namespace {

const QLatin1String START_MARK("========== SESSION START");
const QLatin1String END_MARK("========== SESSION END");
// Holds the end of the timestamp and the INFO level, so a "RESULT: " text at another level or
// inside a block does not count.
const QLatin1String RESULT_MARK("] [INFO] RESULT: ");
// A line longer than this is kept cut, with a note: no real log line comes near it.
constexpr qsizetype MAX_LINE = 16 * 1024;

// "key=value" from a line whose fields are separated by two spaces.
QString field(const QString& line, QLatin1String key) {
    // The key must start the line or follow a space, so looking up "pid" does not match inside
    // "expected_pid=". The value runs to the next space: for "mode=x  build=y" the key "build"
    // gives "y".
    const QString needle = key + QLatin1Char('=');
    qsizetype at = 0;
    while ((at = line.indexOf(needle, at)) >= 0) {
        if (at == 0 || line.at(at - 1) == QLatin1Char(' ')) {
            const qsizetype begin = at + needle.size();
            qsizetype end = line.indexOf(QLatin1Char(' '), begin);
            if (end < 0) end = line.size();
            return line.mid(begin, end - begin);
        }
        // This occurrence was inside a longer key: search again past it.
        at += needle.size();
    }
    return {};
}

bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// "[HH:MM:SS] [LEVEL] step=N reason=CODE text" into its parts; false for any other line.
bool parse_message(ReadLine& line, QString* rest = nullptr) {
    // Fixed positions of "[HH:MM:SS] [": '[' at 0, ']' at 9, a space at 10, '[' at 11. 18
    // characters is the shortest complete prefix, "[12:00:00] [INFO] ".
    const QString& t = line.text;
    if (t.size() < 18 || t.at(0) != QLatin1Char('[') || t.at(9) != QLatin1Char(']') || t.at(10) != QLatin1Char(' ') ||
        t.at(11) != QLatin1Char('['))
        return false;
    if (!is_digit(t.at(1)) || t.at(3) != QLatin1Char(':') || t.at(6) != QLatin1Char(':')) return false;
    const qsizetype close = t.indexOf(QLatin1Char(']'), 12);
    // The level's closing bracket may sit at most at index 18, so a level is at most six
    // characters long; only INFO, WARN and ERROR are then accepted.
    if (close < 0 || close > 18) return false;
    const QString level = t.mid(12, close - 12);
    if (level != QLatin1String("INFO") && level != QLatin1String("WARN") && level != QLatin1String("ERROR")) return false;
    // Only a message line gets a level, so an empty level marks a block line everywhere else in
    // this file.
    line.level = level;
    // Skips the "] " after the level.
    qsizetype at = close + 2;
    // Reads one digit as the step and then skips the seven characters of "step=N ".
    if (t.mid(at, 5) == QLatin1String("step=") && at + 6 <= t.size() && is_digit(t.at(at + 5))) {
        line.step = t.at(at + 5).digitValue();
        at += 7;
    }
    if (t.mid(at, 7) == QLatin1String("reason=")) {
        // The reason code runs to the next space or to the end of the line.
        qsizetype end = t.indexOf(QLatin1Char(' '), at + 7);
        if (end < 0) end = t.size();
        line.code = t.mid(at + 7, end - at - 7);
        at = end + 1;
    }
    // When the reason ends the line, at lies one past the end, so it is clamped before taking the
    // rest.
    if (rest) *rest = t.mid(std::min(at, t.size()));
    return true;
}

// "ERROR:x", "WARN:x" and "INFO:x" match lines of that level whose text holds x, and "BLOCK:x"
// matches lines without a level; a pattern with no such prefix matches any line holding it. The
// text searched is the whole line, timestamp included.
bool pattern_matches(const QString& pattern, const ReadLine& line) {
    static const QLatin1String kinds[] = {QLatin1String("ERROR:"), QLatin1String("WARN:"), QLatin1String("INFO:"),
                                          QLatin1String("BLOCK:")};
    for (const QLatin1String& kind : kinds) {
        if (!pattern.startsWith(kind)) continue;
        const QString text = pattern.mid(kind.size());
        if (kind == QLatin1String("BLOCK:")) return line.level.isEmpty() && line.text.contains(text);
        // Drops the colon of the prefix to compare with the parsed level.
        return line.level == QLatin1String(kind.data(), kind.size() - 1) && line.text.contains(text);
    }
    return line.text.contains(pattern);
}

// Returns file line numbers, not indexes into s.lines.
QList<int> matching_lines(const ReadSession& s, const QString& pattern) {
    QList<int> found;
    for (const ReadLine& line : s.lines)
        if (pattern_matches(pattern, line)) found << line.number;
    return found;
}

bool fits(const Signature& sig, const ReadSession& s, QList<int>* evidence) {
    // A signature that names no result never fits a session cut off before its result line.
    if (!sig.result.isEmpty() && sig.result != s.result) return false;
    if (sig.result.isEmpty() && s.cut_off) return false;
    if (!sig.reason.isEmpty() && sig.reason != s.reason) return false;
    if (!sig.step.isEmpty() && sig.step != s.step) return false;
    QList<int> ev;
    // Every all_of pattern must match at least one line; the matches of all_of and any_of patterns
    // become evidence, possibly with repeats, which explain() removes.
    for (const QString& p : sig.all_of) {
        const QList<int> lines = matching_lines(s, p);
        if (lines.isEmpty()) return false;
        ev << lines;
    }
    if (!sig.any_of.isEmpty()) {
        bool any = false;
        for (const QString& p : sig.any_of) {
            const QList<int> lines = matching_lines(s, p);
            any = any || !lines.isEmpty();
            ev << lines;
        }
        if (!any) return false;
    }
    for (const QString& p : sig.none_of)
        if (!matching_lines(s, p).isEmpty()) return false;
    // Evidence is written only when the signature fits.
    if (evidence) *evidence = ev;
    return true;
}

// Looks the line up by its file line number; nullptr when the session holds no such line.
const ReadLine* line_at(const ReadSession& s, int number) {
    for (const ReadLine& line : s.lines)
        if (line.number == number) return &line;
    return nullptr;
}

// The text after the level, step and reason of a message line.
QString message_text(const ReadLine& line) {
    // A copy with level, step and code cleared, so parsing fills the copy and leaves the caller's
    // line as it was. A line that is not a message gives its whole text, trimmed.
    ReadLine copy{line.number, line.text, {}, 0, {}};
    QString rest;
    return parse_message(copy, &rest) ? rest.trimmed() : line.text.trimmed();
}

// The programs the session's process lists name (the header's and the failure dump's), ours left out.
QStringList listed_programs(const ReadSession& s) {
    // Walks the blocks: a message line ends any process list, and a block line starting with two
    // spaces and holding "— " is a section title, as separator entries write them, that opens a
    // list when it names processes. Names are kept in first-seen order, once each regardless of
    // case.
    QStringList names;
    bool in_processes = false;
    static const QRegularExpression process_line(QStringLiteral("^  (\\S.*?)\\s+PID (\\d+)\\s*$"));
    for (const ReadLine& line : s.lines) {
        if (!line.level.isEmpty()) {
            in_processes = false;
            continue;
        }
        if (line.text.startsWith(QLatin1String("  ")) && line.text.contains(QStringLiteral("— "))) {
            in_processes = line.text.contains(QLatin1String("processes"), Qt::CaseInsensitive);
            continue;
        }
        if (!in_processes) continue;
        const auto m = process_line.match(line.text);
        if (!m.hasMatch()) continue;
        const QString name = m.captured(1).trimmed();
        if (name.startsWith(QLatin1String("STM32_Programmer_CLI"), Qt::CaseInsensitive)) continue;
        if (!names.contains(name, Qt::CaseInsensitive)) names << name;
    }
    return names;
}

void find_port(ReadSession& s) {
    // The first message line with a nonzero step that names a port in one of these phrasings wins;
    // the capture group used depends on which alternative matched.
    static const QRegularExpression named(
        QStringLiteral("(?:Cannot open |Cannot send DPL to |✔  )((?:COM\\d+)|(?:/dev/[^\\s:]+))|"
                       "((?:COM\\d+)|(?:/dev/[^\\s:]+)) (?:did not re-enumerate|is back)"));
    for (const ReadLine& line : s.lines) {
        if (line.level.isEmpty() || line.step == 0) continue;
        const auto m = named.match(line.text);
        if (m.hasMatch()) {
            s.port = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            return;
        }
    }
    // Else the one maker port of the baseline.
    static const QRegularExpression baseline(QStringLiteral("^  (\\S+)\\s+VID:0483 PID:5740"));
    QString only;
    int count = 0;
    for (const ReadLine& line : s.lines) {
        if (!line.level.isEmpty()) {
            if (count > 0) break;
            continue;
        }
        const auto m = baseline.match(line.text);
        // Counts changes of the matched name, so "COM3, COM3" counts 1 while "COM3, COM7" counts
        // 2, and in the second case the port stays "?".
        if (m.hasMatch() && only != m.captured(1)) {
            only = m.captured(1);
            ++count;
        }
    }
    if (count == 1) s.port = only;
}

// Fills the placeholders of a signature's texts; an unknown port reads "(port not named)" and an
// empty error "no error text logged".
QString fill(QString text, const ReadSession& s, const QString& holder, const QString& error) {
    text.replace(QLatin1String("{port}"), s.port == QLatin1String("?") ? QStringLiteral("(port not named)") : s.port);
    text.replace(QLatin1String("{holder}"), holder);
    text.replace(QLatin1String("{error}"), error.isEmpty() ? QStringLiteral("no error text logged") : error);
    text.replace(QLatin1String("{fw_after}"), s.fw_after);
    text.replace(QLatin1String("{expected}"), s.expected_fw.isEmpty() ? QStringLiteral("?") : s.expected_fw);
    text.replace(QLatin1String("{step}"), s.step);
    return text;
}

void explain(ReadSession& s) {
    // Passing sessions get no explanation; for failed ones the table order decides, as the first
    // signature that fits is taken.
    if (!session_failed(s)) return;
    const QList<Signature>& table = signature_table();
    for (const Signature& sig : table) {
        QList<int> evidence;
        if (!fits(sig, s, &evidence)) continue;
        // The session's own error lines and its result line are evidence too.
        QString error;
        // The error text is the last ERROR message that starts with one of these prefixes, since
        // each such line overwrites it.
        for (const ReadLine& line : s.lines) {
            if (line.level == QLatin1String("ERROR")) {
                if (!line.code.isEmpty() || line.text.contains(QLatin1String("Error:"))) evidence << line.number;
                const QString text = message_text(line);
                if (text.startsWith(QLatin1String("Error:")) || text.startsWith(QLatin1String("Could not launch")) ||
                    text.startsWith(QLatin1String("CLI exceeded")) || text.startsWith(QLatin1String("Unexpected error:")))
                    error = text;
            }
            if (line.text.contains(RESULT_MARK)) evidence << line.number;
        }
        // Otherwise it is the part after the last ": " of the first ERROR line among the evidence,
        // in the order added: "Cannot open COM3: Access denied" gives "Access denied".
        if (error.isEmpty()) {
            for (const int n : evidence) {
                const ReadLine* line = line_at(s, n);
                if (!line || line->level != QLatin1String("ERROR")) continue;
                const QString text = message_text(*line);
                const qsizetype colon = text.lastIndexOf(QStringLiteral(": "));
                error = colon >= 0 ? text.mid(colon + 2) : text;
                break;
            }
        }
        if (sig.id == QLatin1String("driver_install_failed")) {
            for (const ReadLine& line : s.lines)
                if (line.text.contains(QLatin1String("Driver install: "))) {
                    // Drops the 16 characters of "Driver install: "; the last such line sets the
                    // error text.
                    error = message_text(line).mid(16);
                    evidence << line.number;
                }
        }
        QString holder;
        // The process list is read only when the explanation uses the holder text.
        if (sig.explanation.contains(QLatin1String("{holder}"))) {
            const QStringList programs = listed_programs(s);
            holder = programs.isEmpty()
                         ? QStringLiteral("The process list names no program that is known to use the port; a "
                                          "terminal, a serial monitor or the Orvi app may still hold it.")
                         : QStringLiteral("Running at the time: %1 (from the process list).").arg(programs.join(QStringLiteral(", ")));
            if (!programs.isEmpty()) {
                // Block lines naming the first listed program are evidence too.
                for (const ReadLine& line : s.lines)
                    if (line.level.isEmpty() && line.text.contains(programs.first())) evidence << line.number;
            }
        }
        // The evidence may repeat a line found by several patterns: sorted, then duplicates
        // removed.
        std::sort(evidence.begin(), evidence.end());
        evidence.erase(std::unique(evidence.begin(), evidence.end()), evidence.end());
        s.signature = sig.id;
        s.title = sig.title;
        s.explanation = fill(sig.explanation, s, holder, error);
        s.next_action = fill(sig.next_action, s, holder, error);
        s.evidence = evidence;
        return;
    }
    // No known cause: the last ERROR lines say what there is.
    s.signature = QStringLiteral("no_known_cause");
    s.title = QStringLiteral("no known cause");
    QStringList last;
    QList<int> evidence;
    // Walks back from the end and prepends, so up to three last ERROR lines come out in file
    // order.
    for (auto it = s.lines.crbegin(); it != s.lines.crend() && evidence.size() < 3; ++it) {
        if (it->level == QLatin1String("ERROR")) {
            evidence.prepend(it->number);
            last.prepend(message_text(*it));
        }
    }
    s.explanation = last.isEmpty() ? QStringLiteral("No known cause, and the session logged no ERROR line.")
                                   : QStringLiteral("No known cause. Its last ERROR lines: %1").arg(last.join(QStringLiteral(" / ")));
    s.next_action = QStringLiteral("Read the session's lines around the evidence; send the log to the developers.");
    s.evidence = evidence;
}

void finish_session(ReadSession& s, QStringList& notes, bool had_end) {
    // Lines before the numbers are read; a session opened by its start line already holds that
    // line.
    if (s.lines.isEmpty()) return;
    s.last_line = s.lines.last().number;
    // A session without a result line or without an end line is cut off; without a result its step
    // is the highest step seen, so lines at steps 2 and 4 give "4", and "-" when no line had a
    // step.
    if (s.result.isEmpty() || !had_end) {
        s.cut_off = true;
        if (s.result.isEmpty()) {
            s.result = QStringLiteral("CUT OFF");
            int step = 0;
            for (const ReadLine& line : s.lines) step = std::max(step, line.step);
            s.step = step > 0 ? QString::number(step) : QStringLiteral("-");
        }
        // The note names the result line when the result was missing, otherwise the end line.
        notes << QStringLiteral("%1: the session starting at line %2 has no %3 (cut off at line %4).")
                     .arg(s.source)
                     .arg(s.first_line)
                     .arg(s.result == QLatin1String("CUT OFF") ? QStringLiteral("result line") : QStringLiteral("end line"))
                     .arg(s.last_line);
    }
    for (const ReadLine& line : s.lines)
        if (line.text.startsWith(QLatin1String("[")) && line.text.contains(QLatin1String("Skipped: the box is already in DFU mode")))
            s.repair = true;
    find_port(s);
}

}  // namespace

bool session_failed(const ReadSession& s) {
    // Anything but PASS fails; a PASS fails too when a WARN line says the version differs from the
    // expected one or was not confirmed.
    if (s.result != QLatin1String("PASS")) return true;
    for (const ReadLine& line : s.lines)
        if (line.level == QLatin1String("WARN") &&
            (line.text.contains(QStringLiteral("≠ expected v")) ||
             line.text.contains(QLatin1String("Update complete but version not confirmed."))))
            return true;
    return false;
}

LogReading read_log_text(const QByteArray& text, const QString& source_name) {
    LogReading reading;
    QStringDecoder decoder(QStringDecoder::Utf8);
    int crlf = 0, lf = 0, cr = 0, bad_lines = 0, long_lines = 0, nul_lines = 0;
    int number = 0;
    ReadSession current;
    bool open = false;
    const qsizetype size = text.size();
    qsizetype at = 0;
    if (text.startsWith("\xEF\xBB\xBF")) at = 3;
    bool cut_mid_line = false;
    while (at < size) {
        qsizetype end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
        qsizetype next = end;
        if (end >= size) {
            cut_mid_line = true;
        } else if (text[end] == '\r' && end + 1 < size && text[end + 1] == '\n') {
            ++crlf;
            next = end + 2;
        } else {
            (text[end] == '\r' ? cr : lf) += 1;
            next = end + 1;
        }
        ++number;
        QByteArray raw = text.mid(at, end - at);
        at = next;
        // Overlong lines are cut before decoding.
        if (raw.size() > MAX_LINE) {
            ++long_lines;
            raw.truncate(MAX_LINE);
        }
        if (raw.contains('\0')) {
            ++nul_lines;
            // Each NUL becomes the UTF-8 bytes of U+FFFD, so the check below does not count such a
            // line as bad UTF-8, nor a line that already held that character.
            raw.replace('\0', "\xEF\xBF\xBD");
        }
        ReadLine line;
        line.number = number;
        line.text = QString::fromUtf8(raw);
        if (line.text.contains(QChar(QChar::ReplacementCharacter)) && !raw.contains("\xEF\xBF\xBD")) ++bad_lines;
        // Fills level, step and code for message lines; block lines keep an empty level.
        parse_message(line);

        if (line.text.startsWith(START_MARK)) {
            // A start mark while a session is open closes that session without an end line.
            if (open) finish_session(current, reading.notes, false), reading.sessions << current;
            current = ReadSession{};
            open = true;
            current.source = source_name;
            current.first_line = number;
            static const QRegularExpression when(QStringLiteral("SESSION START  (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
            const auto m = when.match(line.text);
            current.start = m.hasMatch() ? m.captured(1) : QStringLiteral("?");
            current.face = field(line.text, QLatin1String("mode"));
            if (current.face.isEmpty()) current.face = QStringLiteral("?");
            current.build = field(line.text, QLatin1String("build"));
            current.expected_fw = field(line.text, QLatin1String("expected_fw"));
            current.pid = field(line.text, QLatin1String("pid"));
            current.port = QStringLiteral("?");
            current.fw_before = current.fw_after = QStringLiteral("-");
            current.reason = current.step = QStringLiteral("-");
            current.duration = QStringLiteral("?");
            current.lines << line;
            continue;
        }
        // Lines outside any session are numbered but not kept.
        if (!open) continue;
        current.lines << line;
        // Only an INFO line can be the result line; a later result line overwrites the fields of
        // an earlier one.
        if (line.level == QLatin1String("INFO") && line.text.contains(RESULT_MARK)) {
            const QString r = line.text.mid(line.text.indexOf(RESULT_MARK) + RESULT_MARK.size());
            current.result = r.section(QLatin1Char(' '), 0, 0);
            current.step = field(r, QLatin1String("step"));
            current.reason = field(r, QLatin1String("reason"));
            current.fw_before = field(r, QLatin1String("fw_pre"));
            current.fw_after = field(r, QLatin1String("fw_post"));
            current.duration = field(r, QLatin1String("duration"));
            // Missing result fields read "-" and a missing duration "?".
            for (QString* v : {&current.step, &current.reason, &current.fw_before, &current.fw_after})
                if (v->isEmpty()) *v = QStringLiteral("-");
            if (current.duration.isEmpty()) current.duration = QStringLiteral("?");
        } else if (line.text.startsWith(END_MARK)) {
            finish_session(current, reading.notes, true);
            reading.sessions << current;
            open = false;
        }
    }
    if (open) {
        finish_session(current, reading.notes, false);
        reading.sessions << current;
    }
    // Explained before sorting; sorting compares the start text, which for "YYYY-MM-DD HH:MM:SS"
    // follows time and puts "?" after every date, while stable sorting keeps file order for equal
    // starts.
    for (ReadSession& s : reading.sessions) explain(s);
    std::stable_sort(reading.sessions.begin(), reading.sessions.end(),
                     [](const ReadSession& a, const ReadSession& b) { return a.start < b.start; });

    const auto note = [&](const QString& what) { reading.notes << QStringLiteral("%1: %2").arg(source_name, what); };
    // Adds true counts: the note appears when two or three kinds of line break occur.
    if ((crlf > 0) + (lf > 0) + (cr > 0) > 1)
        note(QStringLiteral("mixed line endings (%1 CR LF, %2 LF, %3 CR); each was read as a line break").arg(crlf).arg(lf).arg(cr));
    if (cut_mid_line && number > 0) note(QStringLiteral("the last line (%1) is cut off mid-line").arg(number));
    if (bad_lines) note(QStringLiteral("%1 line(s) hold bytes that are not UTF-8 (shown as �)").arg(bad_lines));
    if (nul_lines) note(QStringLiteral("%1 line(s) hold NUL bytes (binary damage)").arg(nul_lines));
    if (long_lines) note(QStringLiteral("%1 line(s) longer than %2 characters were cut").arg(long_lines).arg(MAX_LINE));
    if (reading.sessions.isEmpty()) note(QStringLiteral("no session found in %1 line(s)").arg(number));
    return reading;
}

// Each file that cannot be read gives one note, copied to unreadable when it is given, and is
// skipped; the sessions of all files are merged and sorted again by start, and the notes stay in
// file order.
LogReading read_log_files(const QStringList& paths, QStringList* unreadable) {
    LogReading all;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        QString why;
        QByteArray bytes;
        if (!info.exists()) {
            why = QStringLiteral("no such file");
        } else if (info.isDir()) {
            why = QStringLiteral("is a folder");
        } else if (!info.isFile()) {
            why = QStringLiteral("not a regular file");
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                why = file.errorString();
            } else {
                bytes = file.readAll();
                if (file.error() != QFileDevice::NoError) why = file.errorString();
            }
        }
        if (!why.isEmpty()) {
            const QString line = QStringLiteral("%1: cannot be read: %2").arg(path, why);
            all.notes << line;
            if (unreadable) *unreadable << line;
            continue;
        }
        LogReading one = read_log_text(bytes, path);
        all.sessions << one.sessions;
        all.notes << one.notes;
    }
    std::stable_sort(all.sessions.begin(), all.sessions.end(),
                     [](const ReadSession& a, const ReadSession& b) { return a.start < b.start; });
    return all;
}

QString explain_table(const LogReading& reading) {
    QStringList head{QStringLiteral("#"), QStringLiteral("START"), QStringLiteral("FACE"), QStringLiteral("PORT"),
                     QStringLiteral("FW BEFORE"), QStringLiteral("FW AFTER"), QStringLiteral("RESULT"),
                     QStringLiteral("REASON"), QStringLiteral("STEP"), QStringLiteral("DURATION")};
    QList<QStringList> rows{head};
    for (int i = 0; i < reading.sessions.size(); ++i) {
        const ReadSession& s = reading.sessions[i];
        rows << QStringList{QString::number(i + 1), s.start, s.face, s.port, s.fw_before, s.fw_after, s.result,
                            s.reason, s.step, s.duration};
    }
    // Each column is as wide as its widest cell; cells are padded, joined with two spaces, and the
    // trailing spaces are trimmed.
    QList<qsizetype> width(head.size(), 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c) line += (c ? QStringLiteral("  ") : QString()) + row[c].leftJustified(width[c]);
        out += line.trimmed() + QLatin1Char('\n');
    }
    // The session numbers match the table rows, counting from 1 in sorted order; only failed
    // sessions get a paragraph.
    for (int i = 0; i < reading.sessions.size(); ++i) {
        const ReadSession& s = reading.sessions[i];
        if (!session_failed(s)) continue;
        QStringList numbers;
        for (const int n : s.evidence) numbers << QString::number(n);
        out += QStringLiteral("\nSession %1 (%2, lines %3-%4): %5 — %6\n")
                   .arg(i + 1)
                   .arg(s.source)
                   .arg(s.first_line)
                   .arg(s.last_line)
                   .arg(s.result, s.title);
        out += QStringLiteral("  What happened: %1\n").arg(s.explanation);
        out += QStringLiteral("  Next: %1\n").arg(s.next_action);
        out += QStringLiteral("  Evidence: %1 %2\n")
                   .arg(s.evidence.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                        numbers.isEmpty() ? QStringLiteral("none") : numbers.join(QStringLiteral(", ")));
    }
    if (!reading.notes.isEmpty()) {
        out += QStringLiteral("\nNotes:\n");
        for (const QString& n : reading.notes) out += QStringLiteral("  %1\n").arg(n);
    }
    return out;
}

QJsonObject explain_json_session(const ReadSession& s) {
    QJsonArray evidence;
    for (const int n : s.evidence) evidence << n;
    QJsonObject o{{"source", s.source},   {"first_line", s.first_line}, {"last_line", s.last_line},
                  {"start", s.start},     {"face", s.face},             {"port", s.port},
                  {"fw_pre", s.fw_before}, {"fw_post", s.fw_after},     {"result", s.result},
                  {"reason", s.reason},   {"step", s.step},             {"duration", s.duration},
                  {"cut_off", s.cut_off}, {"repair", s.repair},         {"expected_fw", s.expected_fw},
                  {"pid", s.pid},         {"build", s.build}};
    // The explanation keys appear only for failed sessions; passing ones carry no signature.
    if (session_failed(s)) {
        o.insert(QStringLiteral("signature"), s.signature);
        o.insert(QStringLiteral("title"), s.title);
        o.insert(QStringLiteral("explanation"), s.explanation);
        o.insert(QStringLiteral("next_action"), s.next_action);
        o.insert(QStringLiteral("evidence"), evidence);
    }
    return o;
}

QJsonArray explain_json(const LogReading& reading) {
    QJsonArray all;
    for (const ReadSession& s : reading.sessions) all << explain_json_session(s);
    return all;
}

QList<SignatureInfo> known_signatures() {
    QList<SignatureInfo> out;
    for (const Signature& s : signature_table()) out << SignatureInfo{s.id, s.title, s.reason, s.explanation, s.next_action};
    return out;
}

// Lists every signature that fits, not only the first, and does not check whether the session
// failed.
QStringList fitting_signatures(const ReadSession& session) {
    QStringList ids;
    for (const Signature& s : signature_table())
        if (fits(s, session, nullptr)) ids << s.id;
    return ids;
}

}  // namespace orvi
