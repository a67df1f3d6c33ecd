// What the console face checks before it starts anything: the paths given on the command line, and a port
// named with --port against the ports there are. Each refusal names what was given and what is wrong.
#pragma once

#include "cli/cli_options.h"
#include "device/ports.h"
#include "session/session_settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvi::cli {

// Why `path` cannot be read as a file ("no such file", "a folder, not a file", ...), or nullopt when it can.
std::optional<QString> file_problem(const QString& path);

// Why no session can start with `settings` (the command line's values with the shipped defaults filled
// in), each naming the option and the path it was given; empty when nothing stands in the way. The port
// is not looked at here.
QStringList start_problems(const CliOptions& options, const SessionSettings& settings);

struct PortLookup {
    std::optional<QString> device;  // the port's name as listed
    QString problem;                // when there is no such port: "no port COM99 (found: COM7)"
};

// `wanted` among `ports`. Windows port names are case-insensitive (com7 is COM7): with `windows` the
// match ignores case and gives back the listed spelling.
PortLookup find_listed_port(const QString& wanted, const QList<PortEntry>& ports, bool windows);
// The same against the ports the platform lists now. A list that cannot be read refuses nothing: the
// session then reports what opening the port says.
PortLookup look_up_port(const QString& wanted);

}  // namespace orvi::cli
