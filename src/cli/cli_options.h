// The console face's command line: what a technician or a production script asks for, checked before
// anything touches a port.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvi::cli {

// Exit codes a script can rely on.
enum ExitCode : int {
    EXIT_PASS = 0,
    EXIT_FAIL = 1,
    EXIT_ABORTED = 2,
    EXIT_NO_BOX = 3,  // no box, or several boxes
    EXIT_NOT_ADMIN = 4,  // an update or a repair started without administrator rights
    EXIT_USAGE = 64,  // bad usage (the usage text is printed)
};

struct CliOptions {
    QString port;        // empty: find the box the way the customer window does
    QString firmware;    // empty: the shipped firmware
    QString programmer;  // empty: the shipped (or installed) programmer
    QString baud;        // empty: the product's baud rate
    QString address;     // empty: the product's flash address
    QString results;     // --results FILE: one CSV row per box appended; empty: none
    // A batch: every box connected now (--all), or the named ones (--ports COM7,COM9), each in a session of
    // its own, side by side.
    bool all = false;
    QStringList ports;
    bool json = false;
    bool verbose = false;
    bool list = false;
    bool repair = false;
    bool yes = false;
    bool check_pc = false;  // the read-only PC check
    bool support_file = false;  // write the support file
    QString support_path;       // where (a folder or a file name); empty: the Desktop, Documents or log folder
    bool explain = false;   // read logs or support files and say what happened in each session
    QStringList explain_files;
    bool version = false;
    bool help = false;
};

// --all or --ports: several boxes, one session each.
inline bool is_batch(const CliOptions& options) { return options.all || !options.ports.isEmpty(); }

// Whether the run changes the PC or the box (an update or a repair), and so needs administrator rights
// (installing the DFU driver needs them). --help, --version, --list, --check-pc, --support-file and
// --explain only look.
bool needs_administrator(const CliOptions& options);

struct ParseResult {
    std::optional<CliOptions> options;
    QString error;  // set when options is empty
};

// Parses the arguments after the program name. Pure: no file or port is looked at.
ParseResult parse_arguments(const QStringList& arguments);

QString usage_text(const QString& program);

// A flash address the programmer accepts: 0x followed by one to eight hexadecimal digits.
bool is_flash_address(const QString& text);
// A baud rate the box's serial link is run at (the developer window's choices).
bool is_supported_baud(const QString& text);

}  // namespace orvi::cli
