// The known ways a session ends, kept as data: which session each one fits (result, reason, step and the
// lines it must or must not hold) and what support reads about it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace orvi {

// A line pattern: "TEXT" matches any line holding TEXT; "ERROR:TEXT", "WARN:TEXT", "INFO:TEXT" only message
// lines of that level; "BLOCK:TEXT" only lines that are not message lines (diagnostic blocks, separators).
struct Signature {
    QString id;
    QString title;
    QString result;            // "PASS", "FAIL", "ABORTED", "CUT OFF"; empty for any
    QString reason;            // the result line's reason; empty for any
    QString step;              // the result line's step; empty for any
    QStringList all_of;        // every pattern must match a line of the session
    QStringList any_of;        // at least one must match (when not empty)
    QStringList none_of;       // none may match
    // Plain words. {port}, {holder}, {error}, {fw_after}, {expected}, {step} are filled from the session.
    QString explanation;
    QString next_action;
};

const QList<Signature>& signature_table();

}  // namespace orvi
