#!/usr/bin/env bash
# Runs the updater against a simulated box: installs what is missing, builds, then opens the sim flavour's
# window wired to a box emulator and the stand-in tools in a temporary folder (removed at the end).
# Options: --developer (developer window), --headless (one complete update with the command-line updater's
# sim flavour, orvi-updater-cli-sim, on the terminal; the default when there is no display),
# --headless --repair-demo (the first programming fails and leaves the box in DFU mode; then
# orvi-updater-cli --repair repairs it), --headless --boxes N (N simulated boxes updated at once by
# orvi-updater-cli --all, ending with the summary table). It builds only the demo's targets; scripts/test.sh builds the rest.
set -euo pipefail
source "$(dirname "$0")/common.sh"
orvi_ensure_packages "${ORVI_PACKAGES[@]}"
build="$ORVI_ROOT/build"

# Only what this run needs: the launcher (with the box emulator it links), the stand-ins (scripts, used
# from the source tree) and the one sim flavour it starts. scripts/test.sh builds the rest.
flavour=orvi-updater-sim
headless=0
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && headless=1
for arg in "$@"; do
  case $arg in
    --headless | --repair-demo | --boxes | --boxes=*) headless=1 ;;
    --developer) flavour=orvi-updater-dev-sim ;;
  esac
done
[ "$headless" -eq 1 ] && flavour=orvi-updater-cli-sim
echo "Building the demo ($flavour and the launcher; the first build takes a few minutes)..."
start=$SECONDS
orvi_build_targets "$build" orvi-demo "$flavour"
echo "Built in $((SECONDS - start)) s."
exec "$build/orvi-demo" "$@"
