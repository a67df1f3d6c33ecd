/*
 * Checks the command line before anything touches a port. parse_arguments walks the arguments
 * once, matching each against the --support-file option, the table of options that take a value
 * and the table of flags, and collecting the --explain files. After that walk it splits --ports
 * and rejects options that conflict, and it returns either the options or a single error message.
 * The address and baud checks are used by the parser and are also declared for other callers.
 * needs_administrator reads the parsed options, and usage_text builds the help text.
 */
#include "cli/cli_options.h"

#include <QRegularExpression>

namespace orvi::cli {

namespace {

// The baud rates are compared as exact text, so "115200" passes while "115200.0" or "+115200" do
// not. The same list is joined into the error message.
const QStringList SUPPORTED_BAUDS = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                                     QStringLiteral("57600"), QStringLiteral("115200")};

}  // namespace

bool is_flash_address(const QString& text) {
    // \A and \z anchor the whole text, so "0x0800" and "0X1a" pass, while "0x", "0x123456789"
    // (nine digits) or a value with a trailing newline fail. The static pattern is compiled once.
    static const QRegularExpression re(QStringLiteral("\\A0[xX][0-9A-Fa-f]{1,8}\\z"));
    return re.match(text).hasMatch();
}

bool is_supported_baud(const QString& text) { return SUPPORTED_BAUDS.contains(text); }

// The first problem found ends the parse, so only that one message is returned and later problems
// go unreported.
ParseResult parse_arguments(const QStringList& arguments) {
    CliOptions o;
    struct Valued {
        const char* name;
        QString* target;
    };
    QString ports_text;
    // The --ports value is collected as raw text here and split into port names after the loop.
    const Valued valued[] = {{"--port", &o.port},       {"--firmware", &o.firmware}, {"--programmer", &o.programmer},
                             {"--baud", &o.baud},       {"--address", &o.address},   {"--ports", &ports_text},
                             {"--results", &o.results}};
    struct Flag {
        const char* name;
        bool* target;
    };
    // A flag only ever sets its field to true, so repeating a flag changes nothing. -h is the only
    // short form.
    const Flag flags[] = {{"--json", &o.json}, {"--verbose", &o.verbose}, {"--list", &o.list}, {"--repair", &o.repair},
                          {"--yes", &o.yes},   {"--version", &o.version}, {"--help", &o.help}, {"-h", &o.help},
                          {"--check-pc", &o.check_pc}, {"--explain", &o.explain}, {"--all", &o.all}};

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        std::optional<QString> inline_value;
        // The argument is split at the first '=', so "--address=0x1=2" keeps "0x1=2" as the value.
        // Only arguments starting with "--" are split, so "-h=x" stays whole and is reported as
        // unknown.
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            inline_value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
        }
        bool known = false;
        // --support-file takes a folder or file name when one follows (anything not starting with '-').
        if (arg == QLatin1String("--support-file")) {
            known = true;
            o.support_file = true;
            if (inline_value) {
                o.support_path = inline_value->trimmed();
                if (o.support_path.isEmpty()) return {std::nullopt, QStringLiteral("--support-file= needs a value")};
            } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'))) {
                o.support_path = arguments[++i].trimmed();
            }
        }
        // A valued option takes the next argument whatever it is, so "--port --json" sets the port
        // to "--json". The value is trimmed, a blank value is an error, and when an option is
        // repeated the last value wins.
        for (const Valued& v : valued) {
            if (arg != QLatin1String(v.name)) continue;
            known = true;
            if (inline_value) {
                *v.target = *inline_value;
            } else if (i + 1 < arguments.size()) {
                *v.target = arguments[++i];
            } else {
                return {std::nullopt, QStringLiteral("%1 needs a value").arg(arg)};
            }
            *v.target = v.target->trimmed();
            if (v.target->isEmpty()) return {std::nullopt, QStringLiteral("%1 needs a value").arg(arg)};
        }
        // "--json=1" is rejected rather than being read as the flag.
        for (const Flag& f : flags) {
            if (arg != QLatin1String(f.name)) continue;
            if (inline_value) return {std::nullopt, QStringLiteral("%1 takes no value").arg(arg)};
            known = true;
            *f.target = true;
        }
        // After --explain, the arguments that are not options are the files to read.
        if (!known && o.explain && !inline_value && !(arg.startsWith(QLatin1Char('-')) && arg.size() > 1)) {
            o.explain_files << arguments[i];
            known = true;
        }
        // The message quotes the whole original argument, including any "=value".
        if (!known) return {std::nullopt, QStringLiteral("unknown argument '%1'").arg(arguments[i])};
    }
    // "COM7, com9" becomes COM7 and com9. An empty part such as "COM7,,COM9" or a trailing comma
    // is an error, and "COM7,com7" is reported as a duplicate because names are compared without
    // regard to case.
    if (!ports_text.isEmpty()) {
        for (const QString& part : ports_text.split(QLatin1Char(','))) {
            const QString port = part.trimmed();
            if (port.isEmpty()) return {std::nullopt, QStringLiteral("--ports needs port names separated by commas")};
            for (const QString& earlier : o.ports) {
                if (earlier.compare(port, Qt::CaseInsensitive) == 0) {
                    return {std::nullopt, QStringLiteral("--ports names %1 twice").arg(port)};
                }
            }
            o.ports.append(port);
        }
    }
    // These checks run in a fixed order and the first one that matches gives the message. For
    // example, "--all --list" gets the batch message, not the --list one.
    if (o.all && !o.ports.isEmpty()) return {std::nullopt, QStringLiteral("--all cannot be combined with --ports")};
    if (is_batch(o) && (!o.port.isEmpty() || o.repair || o.list || o.check_pc)) {
        return {std::nullopt, QStringLiteral("%1 cannot be combined with --port, --repair, --list or --check-pc")
                                  .arg(o.all ? QStringLiteral("--all") : QStringLiteral("--ports"))};
    }
    // --results is rejected for the modes that only look, --list and --check-pc.
    if (!o.results.isEmpty() && (o.list || o.check_pc)) {
        return {std::nullopt, QStringLiteral("--results only applies to an update or a repair")};
    }
    // The address is only checked when it is given; an empty address leaves the product's default
    // in place.
    if (!o.address.isEmpty() && !is_flash_address(o.address)) {
        return {std::nullopt, QStringLiteral("--address must be 0x followed by up to 8 hexadecimal digits, not '%1'")
                                  .arg(o.address)};
    }
    if (!o.baud.isEmpty() && !is_supported_baud(o.baud)) {
        return {std::nullopt, QStringLiteral("--baud must be one of %1, not '%2'")
                                  .arg(SUPPORTED_BAUDS.join(QStringLiteral(", ")), o.baud)};
    }
    if (o.list && (o.repair || !o.port.isEmpty())) {
        return {std::nullopt, QStringLiteral("--list cannot be combined with --port or --repair")};
    }
    if (o.check_pc && (o.list || o.repair || !o.port.isEmpty() || !o.firmware.isEmpty() || !o.baud.isEmpty() ||
                       !o.address.isEmpty())) {
        return {std::nullopt, QStringLiteral("--check-pc takes no other option than --programmer")};
    }
    // Apart from --programmer, the support file also accepts the options that none of the checks
    // list here, such as --explain's files.
    if (o.support_file && (o.check_pc || o.list || o.repair || o.yes || o.json || o.verbose || !o.port.isEmpty() ||
                           !o.firmware.isEmpty() || !o.baud.isEmpty() || !o.address.isEmpty())) {
        return {std::nullopt, QStringLiteral("--support-file takes no other option than --programmer")};
    }
    // This case is checked apart from the others so that its message names --json itself.
    if (o.check_pc && o.json) return {std::nullopt, QStringLiteral("--check-pc prints text; it takes no --json")};
    // --explain also rejects --programmer, which --check-pc and --support-file accept.
    if (o.explain) {
        if (o.explain_files.isEmpty()) {
            return {std::nullopt, QStringLiteral("--explain needs at least one log or support file")};
        }
        if (o.list || o.repair || o.check_pc || o.yes || o.verbose || !o.port.isEmpty() || !o.firmware.isEmpty() ||
            !o.programmer.isEmpty() || !o.baud.isEmpty() || !o.address.isEmpty()) {
            return {std::nullopt, QStringLiteral("--explain takes no other option than --json")};
        }
    }
    // Because of the order of checks, "--support-file --yes" is reported by the --support-file
    // check first, and only the remaining cases reach this one.
    if (o.yes && !o.repair) return {std::nullopt, QStringLiteral("--yes only applies to --repair")};
    // A repair finds its own target: the one device in DFU mode.
    if (o.repair && !o.port.isEmpty()) {
        return {std::nullopt, QStringLiteral("--repair takes no --port: it programs the one box in DFU mode")};
    }
    return {o, {}};
}

// Every run that does not only look needs administrator rights. This includes a run with no
// arguments at all, a batch and --repair.
bool needs_administrator(const CliOptions& options) {
    return !(options.help || options.version || options.list || options.check_pc || options.support_file ||
             options.explain);
}

// %2 is a run of spaces as wide as the program name, so the continuation lines line up under the
// first. For example, "orvi" gives four spaces.
QString usage_text(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [--port COMn | --ports COMa,COMb | --all] [--firmware FILE] [--programmer FILE]\n"
               "       %2 [--baud N] [--address HEX] [--results FILE] [--json] [--verbose] [--list]\n"
               "       %2 [--repair] [--yes] [--version] [--help]\n"
               "       %1 --check-pc [--programmer FILE]\n"
               "       %1 --support-file [PATH] [--programmer FILE]\n"
               "       %1 --explain [--json] FILE...\n"
               "\n"
               "Updates the firmware of one Orvi box (KT-7200) and reports the result.\n"
               "\n"
               "  --port COMn        the box's COM port (default: find the one box connected)\n"
               "  --ports COMa,COMb  update these boxes at once, each in its own session\n"
               "  --all              update every box connected now, each in its own session\n"
               "  --results FILE     append one CSV row per box to FILE (a header when it is new)\n"
               "  --firmware FILE    firmware image (default: the shipped firmware)\n"
               "  --programmer FILE  STM32_Programmer_CLI (default: the shipped or installed one)\n"
               "  --baud N           serial baud rate: 9600, 19200, 38400, 57600 or 115200 (default 115200)\n"
               "  --address HEX      flash address (default 0x08000000)\n"
               "  --json             one JSON object per line for every event\n"
               "  --verbose          also show the detail lines (programmer output, port lists)\n"
               "  --list             list the serial ports and what they are, then exit\n"
               "  --repair           program a box left in DFU mode by an interrupted update\n"
               "  --yes              with --repair: go ahead without a record of an interrupted update\n"
               "  --check-pc         check this PC (Windows, rights, log folder, tools, ports, DFU driver,\n"
               "                     programmer) without changing anything; the report is also written to\n"
               "                     orvi_pc_check.txt in the log folder\n"
               "  --support-file [PATH]\n"
               "                     write the file to send to support (findings of the newest sessions, the\n"
               "                     PC check, the log); PATH a folder or a file name (default: the Desktop,\n"
               "                     else Documents, else the log folder); changes nothing else\n"
               "  --explain FILE...  read logs (rotated copies too) or support files and print one row per\n"
               "                     session, and for each session that did not pass what happened and the\n"
               "                     line numbers of the evidence; with --json one object per session\n"
               "  --version          print the version, the commit and the build time, then exit\n"
               "  --help             print this text and exit\n"
               "\n"
               "With --ports or --all every line starts with the box's port and a summary table ends the run;\n"
               "the exit status is 0 when every box passed, else that of the first failing box in the batch's\n"
               "order.\n"
               "Exit status: 0 PASS, 1 FAIL (also a support file that could not be written), 2 ABORTED\n"
               "(Ctrl-C, a closed terminal), 3 no box, several boxes or no such --port, 4 not run as\n"
               "administrator (an update or a repair needs administrator rights; --list, --check-pc,\n"
               "--support-file and --explain do not), 64 nothing started: bad usage, a file --explain cannot\n"
               "read, a programmer or firmware that is not there, --repair without a record of a box left in\n"
               "DFU mode, or a simulated build without its simulated machine (see docs/command-line.md).\n"
               "Ctrl-C aborts: at once while the box runs its normal firmware; while it is switched into its\n"
               "bootloader, waited for or programmed, the step finishes first so the box is not left stranded.\n")
        .arg(program, QString(program.size(), QLatin1Char(' ')));
}

}  // namespace orvi::cli
