#!/usr/bin/env bash
# Runs the updater against a simulated box: installs what is missing, builds, then opens the sim flavour's
# window wired to a box emulator and the stand-in tools in a temporary folder (removed at the end).
# Options: --developer (developer window), --headless (one complete update with the command-line updater's
# sim flavour, orvi-updater-cli-sim, on the terminal; the default when there is no display),
# --headless --repair-demo (the first programming fails and leaves the box in DFU mode; then
# orvi-updater-cli --repair repairs it).
set -euo pipefail
source "$(dirname "$0")/common.sh"
orvi_ensure_packages "${ORVI_PACKAGES[@]}"
build="$ORVI_ROOT/build"
orvi_build "$build"
exec "$build/orvi-demo" "$@"
