#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, runs CTest.
set -euo pipefail
source "$(dirname "$0")/common.sh"
orvi_ensure_packages "${ORVI_PACKAGES[@]}"
build="$ORVI_ROOT/build"
orvi_build "$build"
cd "$build"
# Two test programs per core: they spend most of their time waiting on the box emulator's and the
# stand-ins' timers (a fault table uses about a tenth of a core), not computing.
ctest --output-on-failure -j"${ORVI_TEST_JOBS:-$((2 * $(nproc)))}"
