#!/usr/bin/env bash
# Renders the customer window's states (scanning, ready, updating, pass, fail, repair offer) to docs/customer-*.png,
# and the outcomes (pass, fail) in German and French to docs/customer-{pass,fail}-{de,fr}.png, driving the
# window against the simulated box with real sessions. Takes about a minute.
#
#   scripts/screenshots/render.sh [build folder]      (default: build-screenshots in the repository)
#
# The window asks for Segoe UI, which only Windows has; elsewhere the nearest sans-serif face stands in.
# The hourglass (U+23F3) needs a font that has it, such as Symbola (Debian: fonts-symbola).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-screenshots}

if ! fc-list ':charset=23f3' family 2>/dev/null | grep -q .; then
    echo "note: no installed font has the hourglass glyph; it will show as a box (install fonts-symbola)" >&2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target customer_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/ui_customer/customer_screenshots" "$root/docs"
# The outcomes in German and French (customer-pass-de.png, customer-fail-fr.png ...).
for lang in de fr; do
  QT_QPA_PLATFORM=offscreen "$build/tests/ui_customer/customer_screenshots" "$root/docs" "$lang"
done
