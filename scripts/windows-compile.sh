#!/usr/bin/env bash
# The Windows compile check: every translation unit of src/ (both faces of the product platform, the
# Q_OS_WIN code active) compiled by Debian's MinGW-w64 cross compiler in syntax-only mode against Qt's
# headers, with the compile definitions and include folders of the build's compile_commands.json.
# It proves that the Windows-only code compiles and type-checks against the Windows headers; it is no MSVC
# build, links nothing and runs nothing.
# Usage: scripts/windows-compile.sh [build dir]      (default build/, configured and built when missing)
set -euo pipefail
source "$(dirname "$0")/common.sh"

compiler=x86_64-w64-mingw32-g++-posix
orvi_ensure_packages "${ORVI_PACKAGES[@]}" g++-mingw-w64-x86-64-posix
build=${1:-$ORVI_ROOT/build}
# The generated headers (build information, moc output) come from the build.
[ -f "$build/compile_commands.json" ] && [ -d "$build/generated" ] || orvi_build "$build"

units=$build/windows-compile
cmake -DCOMPILE_COMMANDS="$build/compile_commands.json" -DSOURCE_DIR="$ORVI_ROOT" -DOUT_DIR="$units" \
  -P "$ORVI_ROOT/cmake/WindowsCompileCommands.cmake"

check_one() {
  local rsp=$1
  if ! "$compiler" -fsyntax-only @"$rsp" >"${rsp%.rsp}.log" 2>&1; then
    echo "FAILED: $(cat "${rsp%.rsp}.file")"
    cat "${rsp%.rsp}.log"
    return 1
  fi
  # Warnings are shown, not fatal: the Linux build decides which ones matter.
  [ -s "${rsp%.rsp}.log" ] && { echo "warnings in $(cat "${rsp%.rsp}.file"):"; cat "${rsp%.rsp}.log"; }
  return 0
}
export -f check_one
export compiler

total=$(find "$units" -name '*.rsp' | wc -l)
if find "$units" -name '*.rsp' -print0 | xargs -0 -P "$(nproc)" -n 1 bash -c 'check_one "$1"' _; then
  echo "Windows compile: $total units of src/ compiled with $compiler -fsyntax-only"
else
  echo "Windows compile: errors (above)"
  exit 1
fi
