// Reading the session log back: every session in a log, a rotated copy or a support file, and what
// made each one end. Pure: text in, findings out; nothing here shows a window or writes a file
// (read_log_files only reads).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvi {

// One line of a read session, as it stands in its source (line ending and damage removed).
struct ReadLine {
  int number = 0;   // 1-based line number in its source
  QString text;
  QString level;    // "INFO", "WARN", "ERROR" for a message line; empty for separators and blocks
  int step = 0;     // the step=N of a message line, 0 when absent
  QString code;     // the reason=CODE of a message line, empty when absent
};

struct ReadSession {
  QString source;          // the file (or the name given to read_log_text) the session was read from
  int first_line = 0;      // the start line's number in that source
  int last_line = 0;       // the end line's number, or the last line read when cut off
  QString start;           // "2026-12-16 08:43:46" as the start line has it
  QString face;            // mode=: "customer", "developer", "cli" ("?" when not found)
  QString build;           // build=
  QString expected_fw;     // expected_fw=
  QString pid;             // pid=
  QString port;            // the port the session used, "?" when not found
  QString fw_before;       // fw_pre of the result line, "-" when not known
  QString fw_after;        // fw_post of the result line, "-" when not known
  QString result;          // "PASS", "FAIL", "ABORTED", or "CUT OFF" when the session has no result line
  QString reason;          // reason= of the result line ("-" when none)
  QString step;            // step= of the result line ("-" before step 1), or the last step seen when cut off
  QString duration;        // "8s" as the result line has it, "?" when cut off
  bool cut_off = false;    // no result line or no end line: a crash, a killed process or a full disk
  bool repair = false;     // steps 1 and 2 logged as skipped
  QList<ReadLine> lines;   // the session's lines, start line to end line

  // The findings: which signature explained the session ("" when it passed), in plain words.
  QString signature;       // the signature's id, "no_known_cause" when none matched
  QString title;           // a short name for what happened
  QString explanation;     // what happened, in plain words
  QString next_action;     // what support should do next
  QList<int> evidence;     // line numbers (in the source) that show it
};

struct LogReading {
  QList<ReadSession> sessions;  // oldest first
  QStringList notes;            // what could not be read, what was damaged, what was skipped
};

// Reads one text (a log, a rotated copy or a support file holding logs after other sections). Never fails:
// damage is read around and reported in notes.
LogReading read_log_text(const QByteArray& text, const QString& source_name);

// Reads the files in turn (a file that cannot be read gets a note naming it and why) and orders the
// sessions by start time, oldest first; rotated copies may be given in any order. A file that cannot be
// opened is named in `unreadable` as "PATH: why" when given.
LogReading read_log_files(const QStringList& paths, QStringList* unreadable = nullptr);

// Whether a session needs explaining (did not pass).
bool session_failed(const ReadSession& session);

// The one-row-per-session table, then for each session that did not pass what happened and the evidence
// line numbers; then the notes. Plain text, lines ending in "\n".
QString explain_table(const LogReading& reading);
// One object per session (the notes are not part of it).
QJsonObject explain_json_session(const ReadSession& session);
QJsonArray explain_json(const LogReading& reading);

// The signature table, kept as data: each id, its reason code and step, and its explanation. For tests
// and documentation.
struct SignatureInfo {
  QString id;
  QString title;
  QString reason;       // the result's reason code it applies to ("" for any)
  QString explanation;
  QString next_action;
};
QList<SignatureInfo> known_signatures();
// The ids of every signature that fits the session (a sound table has at most one per session).
QStringList fitting_signatures(const ReadSession& session);

}  // namespace orvi
