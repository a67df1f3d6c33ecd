/*
 * Checks, before any session starts, that the programmer and firmware paths can be read as files
 * and that a port named on the command line is among those listed. start_problems gathers one
 * message per problem and checks each path only when its option was given. find_listed_port
 * compares names case-insensitively on Windows and returns the listed spelling. look_up_port feeds
 * it the platform's sorted list and refuses nothing when that list cannot be read.
 */
#include "cli/start_checks.h"

#include "host/config.h"
#include "host/paths.h"
#include "host/platform.h"

#include <QDir>
#include <QFileInfo>

namespace orvi::cli {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

// The checks run in order (exists, not a folder, regular file, readable), and the first one that
// fails gives the answer.
std::optional<QString> file_problem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("no such file");
    if (info.isDir()) return QStringLiteral("a folder, not a file");
    if (!info.isFile()) return QStringLiteral("not a regular file");
    if (!info.isReadable()) return QStringLiteral("cannot be read (no permission)");
    return std::nullopt;
}

QStringList start_problems(const CliOptions& options, const SessionSettings& settings) {
    QStringList errors;
    // Without --programmer, a path found by the defaults is taken as it is; only finding none is
    // refused.
    if (!options.programmer.isEmpty()) {
        if (const auto problem = file_problem(settings.cli)) {
            errors << QStringLiteral("--programmer %1: %2 (give the path of STM32_Programmer_CLI itself)")
                          .arg(native(settings.cli), *problem);
        }
    } else if (settings.cli.isEmpty()) {
        // Neither shipped nor installed: the windows' advice.
        errors << QStringLiteral("STM32CubeProgrammer CLI not found.\nPlease install STM32CubeProgrammer from ST's "
                                 "website, or give its path with --programmer.");
    }
    // As with the programmer: an image given with --firmware is checked as a file, while the
    // shipped one is refused only when none was found.
    if (!options.firmware.isEmpty()) {
        if (const auto problem = file_problem(settings.bin_file)) {
            errors << QStringLiteral("--firmware %1: %2 (give the path of the firmware image)")
                          .arg(native(settings.bin_file), *problem);
        }
    } else if (settings.bin_file.isEmpty()) {
        errors << QStringLiteral("The shipped firmware %1 is missing; give an image with --firmware.")
                      .arg(native(resource_path(BUNDLED_FW_RELPATH)));
    }
    return errors;
}

PortLookup find_listed_port(const QString& wanted, const QList<PortEntry>& ports, bool windows) {
    QStringList found;
    for (const PortEntry& port : ports) {
        // Example: with `windows`, "com7" matches a listed "COM7" and the lookup returns "COM7";
        // elsewhere, "/dev/ttyacm0" does not match "/dev/ttyACM0".
        if (port.device.compare(wanted, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) {
            return {port.device, QString()};
        }
        found << port.device;
    }
    // Every listed device is named in the refusal, e.g. "no port COM99 (found: COM3, COM7)", or
    // "none" when the list is empty.
    return {std::nullopt, QStringLiteral("no port %1 (found: %2)")
                              .arg(wanted, found.isEmpty() ? QStringLiteral("none") : found.join(QStringLiteral(", ")))};
}

PortLookup look_up_port(const QString& wanted) {
    QList<PortEntry> ports;
    try {
        ports = sorted_ports(platform().list_ports());
    } catch (const std::exception&) {
        // An unreadable port list gives back the wanted name unchanged with no problem, so the
        // start goes ahead.
        return {wanted, QString()};
    }
    return find_listed_port(wanted, ports, platform().is_windows());
}

}  // namespace orvi::cli
