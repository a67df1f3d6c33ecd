// The PC report: a read-only look at every Windows assumption the program makes, for the first run on a
// new PC and for support (the command line's --check-pc, and the support file of every face). It reports
// the Windows version, administrator rights, the log folder and why it was chosen, each Windows tool
// (found or not, its exit code, its output encoding and first lines), the serial ports, STM32 devices in
// DFU mode, the DFU driver in the driver store and the programmer's version. It changes nothing and never
// touches a box: no serial port is opened, no driver installed, the programmer is only asked for its
// version.
#pragma once

#include <QString>

namespace orvi {

// The whole report as text (LF line breaks). `programmer` is the programmer the program would run (empty:
// the shipped or installed one). Blocking (runs tools): on a thread Qt started.
QString pc_check_report(const QString& programmer);

}  // namespace orvi
