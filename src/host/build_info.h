// Build identification and the packaged/development distinction.
#pragma once

#include <QString>

namespace orvi {

QString build_version();  // BUILD_VERSION: version-control description, or "dev"
QString build_date();     // BUILD_DATE: UTC build time, or "(source run)"
// True when the program runs as the packaged executable: a missing firmware manifest is then fatal.
bool frozen();
// Tests switch between packaged and development behaviour.
void set_frozen_for_testing(bool value);

}  // namespace orvi
