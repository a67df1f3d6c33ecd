// The session's diagnostic sections, written through the step context: the header at the start of the chain,
// the line naming the tools and image, and the dump taken when a session fails.
#pragma once

#include "step/step_context.h"

#include <QString>

namespace orvi {

// The header at the start of the chain: system, drivers, processes and COM ports.
void log_diagnostics_header(StepContext& ctx);
// The line naming the tools and image used; the first form queries the programmer's version itself.
void log_session_metadata(StepContext& ctx, const QString& cli, const QString& bin_file);
void log_session_metadata(StepContext& ctx, const QString& cli, const QString& bin_file, const QString& cube_version);
// Taken when a session fails, before its result line.
void log_failure_dump(StepContext& ctx);

}  // namespace orvi
