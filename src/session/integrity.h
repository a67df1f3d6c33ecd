// The firmware manifest ("{image}.sha256") as text: what the integrity pre-flight reads from it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvi {

// The manifest's first white-space separated token, lower-cased. The manifest is outside input: on
// content that is not UTF-8 or holds no token, returns nullopt and sets `error`.
std::optional<QString> manifest_token_of(const QByteArray& content, QString* error);

}  // namespace orvi
