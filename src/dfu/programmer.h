// STM32_Programmer_CLI: the command lines the program runs and what it reads from the answers. Pure
// functions; the streaming runner (ProgrammerRun) and the driver probe use them.
#pragma once

#include "log/diagnostics.h"
#include "log/log_format.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvi {

// Arguments after the tool path. Every command addresses the first USB DFU device, or, when `serial` is
// given, the DFU device with that USB serial number (-c port=USB1 sn=<serial>). A serial is only given
// once it has passed is_usable_usb_serial.
QStringList cli_driver_probe_args();  // -c port=USB1 -ob displ
QStringList cli_version_args();       // --version
QStringList cli_list_usb_args();      // -l usb

// Full command lines, tool path first (what run_cli takes).
QStringList cli_program_command(const QString& cli, const QString& image, const QString& addr,
                                const QString& serial = {});
QStringList cli_go_command(const QString& cli, const QString& addr, const QString& serial = {});
QStringList cli_reset_command(const QString& cli, const QString& serial = {});

// A USB serial number that may be put on the programmer's command line: 1 to 64 letters, digits, dots,
// dashes or underscores. Anything else (spaces, quotes, '=') could change the command and is never used.
bool is_usable_usb_serial(const QString& serial);

// One DFU device of the programmer's `-l usb` listing.
struct ListedDfuDevice {
    QString index;   // "USB1"; empty when the listing gave none
    QString serial;  // empty when the listing gave none
};
// The devices of a `-l usb` listing, in its order. Lines are read by field name ("Device Index",
// "Serial number"), whatever the spacing around the colon and in any letter case; a "Device Index" line
// begins a device, and a serial before any index begins one too.
QList<ListedDfuDevice> parse_usb_listing(const QString& output);

// Progress phrases (lowercase) and the status text each stands for, tested in this order; the first
// phrase found in a line wins, so "mass erase command correctly executed" is tried before "mass erase ...".
struct CliPhase {
    QString phrase;
    QString status;
};
const QList<CliPhase>& CLI_PHASE_PATTERNS();

// The status text of the first phrase found in `low` (an output line in lower case), or nullopt.
std::optional<QString> cli_phase_of(const QString& low);
// The digits of the last percentage (one to three digits followed by "%") in `line`, or nullopt.
std::optional<QString> cli_percent_of(const QString& line);
// The log tag of an output line: ok for a success word, else error for a failure word, else dim.
// Success words are tested first: "error ... complete" is a success line.
LogTag classify_cli_line(const QString& low);

// Turns the programmer's output lines into status texts. A percentage before the first phrase and a
// repeated phrase without a percentage change nothing.
class CliStatusTracker {
public:
    // The status to show for this (trimmed, non-empty) line, or nullopt when it changes nothing.
    std::optional<QString> feed(const QString& line);
    std::optional<QString> last_phase() const { return last_phase_; }

private:
    std::optional<QString> last_phase_;
};

// Splits a stream of decoded text into lines at CR, LF or CR LF as it arrives, so that progress lines
// that end in a bare CR are seen one by one (a CR LF pair split across two chunks is one break).
class LineSplitter {
public:
    // Complete lines found in `chunk` and the text held back before it.
    QStringList feed(const QString& chunk);
    // The unterminated rest at the end of the stream (may be empty).
    QString finish();

private:
    QString pending_;
    bool skip_lf_ = false;
};

// The driver probe's verdict on the programmer's output: true when it positively reports that it cannot
// reach the device ("target device not found" or "no st-link", any letter case).
bool cli_probe_reports_no_device(const QString& output);
// cli_version_from_output (the programmer's version text) is in log/diagnostics.h, beside its user.

}  // namespace orvi
