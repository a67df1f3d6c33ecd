// --explain: the sessions of logs or support files, and what happened in each, for support staff.
#pragma once

#include <QString>
#include <QStringList>

namespace orvi::cli {

struct ExplainOutput {
    QString out;    // standard output: the table and the explanations, or one JSON object per line
    QString err;    // standard error: the files that could not be read, and why
    int exit_code = 0;  // 0 every file read; 64 a file could not be read (the others are still printed)
};

ExplainOutput explain_files(const QStringList& files, bool json);

}  // namespace orvi::cli
