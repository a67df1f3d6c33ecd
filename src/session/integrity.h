// The firmware manifest ("{image}.sha256") as text: what the integrity pre-flight reads from it.
#pragma once

#include "step/step_context.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvi {

// The manifest's first white-space separated token, lower-cased. The manifest is outside input: on
// content that is not UTF-8 or holds no token, returns nullopt and sets `error`.
std::optional<QString> manifest_token_of(const QByteArray& content, QString* error);

// The pre-flight: the image must carry the digest its manifest names. Logs what it found; false when the
// image must not be flashed.
bool verify_firmware_hash(StepContext& ctx, const QString& bin_file);

}  // namespace orvi
