// --check-pc: the PC report (session/pc_report.h) printed and written beside the log; --support-file.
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

// --support-file [PATH]: writes the support file (control/support_file.h) to `destination` (a folder or
// a file name; empty: the Desktop, Documents or the log folder) and prints where, or where it tried and
// why it could not. Returns 0 when written, 1 when not.
int run_support_file(const QString& destination, const QString& programmer, std::FILE* out);

}  // namespace orvi::cli
