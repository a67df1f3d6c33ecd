// The support file's findings: the log reader's explanation of the newest sessions.
#include "control/support_file.h"

#include "log/log_reader.h"

#include <algorithm>

namespace orvi {

// The tail is kept and then reversed, so sessions come in oldest first: with 8 sessions the note
// counts 3 older ones, sessions 4 to 8 are kept and shown as 8, 7, 6, 5, 4.
QString support_findings(const QStringList& files) {
    QStringList unreadable;
    LogReading reading = read_log_files(files, &unreadable);
    if (reading.sessions.size() > SUPPORT_FINDINGS_SESSIONS) {
        reading.notes << QStringLiteral("%1 older session(s) not explained here (their lines are in the log below)")
                             .arg(reading.sessions.size() - SUPPORT_FINDINGS_SESSIONS);
        reading.sessions = reading.sessions.mid(reading.sessions.size() - SUPPORT_FINDINGS_SESSIONS);
    }
    std::reverse(reading.sessions.begin(), reading.sessions.end());  // newest first
    QString text;
    if (reading.sessions.isEmpty()) text += QStringLiteral("(no session in the log)\n");
    text += explain_table(reading);
    // Files the reader could not use are listed after the table, each on a line of its own.
    for (const QString& problem : unreadable) text += QStringLiteral("Left out of the findings: %1\n").arg(problem);
    return text;
}

}  // namespace orvi
