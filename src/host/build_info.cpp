/*
 * Exposes the version and date strings from the generated build header, plus a frozen flag fixed
 * at compile time by ORVI_FROZEN that tests may overwrite.
 */
#include "host/build_info.h"

#include "orvi_build_info.h"

#include <atomic>

namespace orvi {

namespace {
#ifdef ORVI_FROZEN
std::atomic<bool> g_frozen{true};
#else
std::atomic<bool> g_frozen{false};
#endif
}  // namespace

QString build_version() { return QStringLiteral(ORVI_BUILD_VERSION); }
QString build_date() { return QStringLiteral(ORVI_BUILD_DATE); }
bool frozen() { return g_frozen.load(); }
void set_frozen_for_testing(bool value) { g_frozen.store(value); }

}  // namespace orvi
