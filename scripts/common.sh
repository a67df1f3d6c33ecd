# Shared by the README's two commands: install what is missing, configure and build.
# shellcheck shell=bash

ORVI_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# qt6-tools-dev and qt6-l10n-tools: lupdate and lrelease with their CMake functions (the customer window's
# translations); qt6-translations-l10n: Qt's own German and French texts.
ORVI_PACKAGES=(g++ cmake make qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core qt6-tools-dev
  qt6-l10n-tools qt6-translations-l10n)

orvi_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages in "$@" that are not installed yet (nothing when all are there).
orvi_ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    orvi_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    orvi_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Compiles go through ccache when the machine has it (rebuilds of a checkout are then quick); nothing needs it.
ORVI_LAUNCHER=()
command -v ccache >/dev/null && ORVI_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# orvi_configure <build dir> [extra cmake arguments...]: configures quietly (a reconfigure prints nothing).
orvi_configure() {
  local dir=$1
  shift
  cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ORVI_LAUNCHER[@]}" "$@" >/dev/null
}

# orvi_build <build dir> [extra cmake arguments...]: configures and builds everything (tests, benchmark).
orvi_build() {
  local dir=$1
  shift
  orvi_configure "$dir" "$@"
  cmake --build "$dir" -j"$(nproc)"
}

# orvi_build_targets <build dir> <target...>: configures and builds only the named targets and what they
# need. The build's own percentage lines show how far it is.
orvi_build_targets() {
  local dir=$1
  shift
  orvi_configure "$dir"
  local args=()
  for target in "$@"; do args+=(--target "$target"); done
  cmake --build "$dir" -j"$(nproc)" "${args[@]}"
}
