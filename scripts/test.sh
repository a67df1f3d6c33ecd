#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, runs CTest.
set -euo pipefail
source "$(dirname "$0")/common.sh"
orvi_ensure_packages "${ORVI_PACKAGES[@]}"
build="$ORVI_ROOT/build"
orvi_build "$build"
cd "$build"
ctest --output-on-failure -j"$(nproc)"
