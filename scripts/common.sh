# Shared by the README's two commands: install what is missing, configure and build.
# shellcheck shell=bash

ORVI_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORVI_PACKAGES=(g++ cmake make qt6-base-dev qt6-serialport-dev libgl-dev fonts-dejavu-core)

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

# orvi_build <build dir> [extra cmake arguments...]
orvi_build() {
  local dir=$1
  shift
  cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ORVI_LAUNCHER[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
