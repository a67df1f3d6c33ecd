// --check-pc: the PC report (session/pc_report.h) printed and written beside the log.
#pragma once

#include <QString>
#include <cstdio>

namespace orvi::cli {

inline const QString PC_CHECK_FILE_NAME = QStringLiteral("orvi_pc_check.txt");

// Writes the report beside the log (PC_CHECK_FILE_NAME in the log folder, replacing an earlier one) and
// returns its path; empty with `error` set when it could not be written.
QString write_pc_check_file(const QString& report, QString* error);

// --check-pc: builds the report, prints it to `out`, writes the file and says where. Returns the exit code:
// 0 once the check has run (a report that could not be written is said so on `out`).
int run_pc_check(const QString& programmer, std::FILE* out);

}  // namespace orvi::cli
