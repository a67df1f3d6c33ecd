#!/usr/bin/env bash
# The Windows release, built on Linux: the three executables cross-compiled with MinGW-w64 against a Qt
# for Windows, the package tree in dist/ (executables, Qt libraries and plugins, MinGW's runtime, the
# resources) and the installer (CPack's NSIS generator), signed when given a certificate and key.
#
# Usage: scripts/windows-build.sh [--qt DIR] [--build DIR] [--sign-cert FILE --sign-key FILE] [--no-installer]
#   --qt DIR         Qt 6 for Windows built with MinGW-w64 (default: $ORVI_WIN_QT)
#   --build DIR      build folder (default: $ORVI_CI_BUILD_ROOT/build-win, or build-win/ in the checkout);
#                    dist/ and the installer go below it
#   --sign-cert/--sign-key   Authenticode certificate and private key (default: $ORVI_SIGN_CERT, $ORVI_SIGN_KEY);
#                    with them the executables, the uninstaller and the installer are signed
# Prints the paths of dist/ and of the installer at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh"

qt=${ORVI_WIN_QT:-}
build=${ORVI_CI_BUILD_ROOT:-$ORVI_ROOT}/build-win
installer=1
while [ $# -gt 0 ]; do
  case $1 in
    --qt) qt=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --sign-cert) ORVI_SIGN_CERT=$2; shift 2 ;;
    --sign-key) ORVI_SIGN_KEY=$2; shift 2 ;;
    --no-installer) installer=0; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$qt" ] || [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  cat >&2 <<TEXT
windows-build: no Qt for Windows${qt:+ at $qt}.
Set ORVI_WIN_QT (or --qt) to a Qt 6 for x86_64-w64-mingw32 built with Debian's MinGW-w64 (posix threads),
with the modules Core, Gui, Widgets and SerialPort and the plugins platforms/qwindows and
styles/qwindowsvistastyle. The build machines have one at ../shared/winqt/qt6 beside the checkout; its
README (../shared/winqt/README.md) tells how it was built from Debian's qt6-base source and Qt's
qtserialport v6.4.2 tag, should you need to build one.
TEXT
  exit 2
fi
qt=$(cd "$qt" && pwd)

# Host tools: the cross compiler, Qt's host tools (moc, rcc, uic, lupdate and lrelease of the same Qt
# version; Qt's own German and French texts), the installer compiler and the signing tool.
orvi_ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools qt6-base-dev \
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n nsis osslsigncode

sign=()
if [ -n "${ORVI_SIGN_CERT:-}" ]; then
  [ -r "$ORVI_SIGN_CERT" ] || { echo "windows-build: cannot read the certificate $ORVI_SIGN_CERT" >&2; exit 2; }
  [ -z "${ORVI_SIGN_KEY:-}" ] || [ -r "$ORVI_SIGN_KEY" ] ||
    { echo "windows-build: cannot read the key $ORVI_SIGN_KEY" >&2; exit 2; }
  export ORVI_SIGN_CERT ORVI_SIGN_KEY
  sign=(-DORVI_SIGN_COMMAND="$ORVI_ROOT/scripts/windows-sign.sh")
else
  sign=(-DORVI_SIGN_COMMAND=)
fi

toolchain=$ORVI_ROOT/cmake/windows/mingw-toolchain.cmake
started=$SECONDS
cmake -S "$ORVI_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVI_WIN_QT="$qt" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DORVI_BUILD_SIM=OFF -DORVI_FROZEN=ON -DORVI_WINDOWS_TESTS=ON "${ORVI_LAUNCHER[@]}" "${sign[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "windows-build: configured and built in $((SECONDS - started))s"

# The package tree: a fresh dist/ every time, so nothing of an earlier build lingers in it.
started=$SECONDS
dist=$build/dist
rm -rf "$dist"
cmake --install "$build" --prefix "$dist" >/dev/null
if [ -n "${ORVI_SIGN_CERT:-}" ]; then
  for exe in "$dist"/*.exe; do bash "$ORVI_ROOT/scripts/windows-sign.sh" "$exe"; done
fi

# Every DLL an executable or plugin of the package imports is either in the package or a Windows system
# library: a missing one is found here, not on the first PC.
missing=0
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|userenv|version|netapi32|mpr|authz|setupapi|cfgmgr32|dwmapi|uxtheme|d3d9|d3d11|dxgi|shcore|shlwapi|wtsapi32|msvcrt|api-ms-win-.*)\.dll$'
while IFS= read -r file; do
  while IFS= read -r dll; do
    lower=${dll,,}
    [[ $lower =~ $system_dll ]] && continue
    [ -n "$(find "$dist" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
    echo "windows-build: $(basename "$file") imports $dll, which the package lacks" >&2
    missing=1
  done < <(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }')
done < <(find "$dist" -name '*.exe' -o -name '*.dll')
[ $missing -eq 0 ] || exit 1

package=
if [ $installer -eq 1 ]; then
  (cd "$build" && cpack -G NSIS -B "$build/package" >/dev/null)
  package=$(ls "$build"/package/OrviFirmwareUpdater-*-setup.exe)
fi
echo "windows-build: packaged in $((SECONDS - started))s"
echo "dist: $dist"
[ -z "$package" ] || echo "installer: $package"
