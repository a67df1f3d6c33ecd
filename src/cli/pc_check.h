// The PC check (--check-pc): a read-only look at every Windows assumption the program makes, for the first
// run on a new PC and for support. It reports the Windows version, administrator rights, the log folder and
// why it was chosen, each Windows tool (found or not, its exit code, its output encoding and first lines),
// the serial ports, STM32 devices in DFU mode, the DFU driver in the driver store and the programmer's
// version. It changes nothing and never touches a box: no serial port is opened, no driver installed, the
// programmer is only asked for its version.
#pragma once

#include <QString>
#include <cstdio>

namespace orvi::cli {

inline const QString PC_CHECK_FILE_NAME = QStringLiteral("orvi_pc_check.txt");

// The whole report as text (LF line breaks). `programmer` is the programmer the program would run (empty:
// the shipped or installed one). Blocking (runs tools): on a thread Qt started.
QString pc_check_report(const QString& programmer);

// Writes the report beside the log (PC_CHECK_FILE_NAME in the log folder, replacing an earlier one) and
// returns its path; empty with `error` set when it could not be written.
QString write_pc_check_file(const QString& report, QString* error);

// --check-pc: builds the report, prints it to `out`, writes the file and says where. Returns the exit code:
// 0 once the check has run (a report that could not be written is said so on `out`).
int run_pc_check(const QString& programmer, std::FILE* out);

}  // namespace orvi::cli
