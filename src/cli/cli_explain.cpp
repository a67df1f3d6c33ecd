/*
 * Reads the given logs or support files and reports each session they hold, either as one table or
 * as one compact JSON object per line tagged "explained", followed by one "notice" object per
 * reading note. Files that cannot be read are listed on standard error and make the exit code 64,
 * while the files that could be read are still reported.
 */
#include "cli/cli_explain.h"

#include "cli/cli_options.h"
#include "log/log_reader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvi::cli {

ExplainOutput explain_files(const QStringList& files, bool json) {
    ExplainOutput output;
    QStringList unreadable;
    const LogReading reading = read_log_files(files, &unreadable);
    for (const QString& line : unreadable) output.err += line + QLatin1Char('\n');
    output.exit_code = unreadable.isEmpty() ? EXIT_PASS : EXIT_USAGE;
    if (!json) {
        output.out = explain_table(reading);
        return output;
    }
    for (const ReadSession& session : reading.sessions) {
        QJsonObject o = explain_json_session(session);
        o.insert(QStringLiteral("event"), QStringLiteral("explained"));
        // Compact output keeps each object on a single line, so a script can read the output line
        // by line.
        output.out += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    }
    for (const QString& note : reading.notes) {
        const QJsonObject o{{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), note}};
        output.out += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    }
    return output;
}

}  // namespace orvi::cli
