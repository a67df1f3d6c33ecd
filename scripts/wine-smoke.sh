#!/usr/bin/env bash
# Runs the Windows package under Wine, headless, in a Wine prefix of its own below the Windows build folder:
#   - orvi-updater-cli.exe --version, --help, and --list with a COM port registered for Wine and linked to
#     the pseudo-terminal of the box emulator (tools/simulator, from the Linux build);
#   - the installer silently (/S) without the technician tools, the uninstaller (/S), and
#     that files, Start-menu entries and the Programs and Features key are gone afterwards;
#   - the customer window with Windows' platform plugin under Xvfb: a screenshot of its first screen.
# Every Wine call has a time limit; the prefix's wineserver is stopped at the end.
# Usage: scripts/wine-smoke.sh [win-build-dir] [linux-build-dir] [--screenshot FILE]
#   win-build-dir    scripts/windows-build.sh's folder, with dist/ and package/ (default build-win/ as there)
#   linux-build-dir  the Linux build whose orvi-box-sim serves the port (default build/; the target is built
#                    when missing)
#   --screenshot F   where the customer window's screenshot goes (default <win-build-dir>/customer-wine.png)
set -euo pipefail
source "$(dirname "$0")/common.sh"

positional=()
screenshot=
while [ $# -gt 0 ]; do
  case $1 in
    --screenshot) screenshot=$2; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
win=${positional[0]:-${ORVI_CI_BUILD_ROOT:-$ORVI_ROOT}/build-win}
linux=${positional[1]:-$ORVI_ROOT/build}
win=$(cd "$win" && pwd)
dist=$win/dist
screenshot=${screenshot:-$win/customer-wine.png}
[ -x "$dist/orvi-updater-cli.exe" ] || [ -f "$dist/orvi-updater-cli.exe" ] ||
  { echo "wine-smoke: no $dist/orvi-updater-cli.exe (run scripts/windows-build.sh first)" >&2; exit 2; }

# wine64 (Debian keeps its loader in /usr/lib/wine), Xvfb and xwd for the window, netpbm for the PNG.
orvi_ensure_packages "${ORVI_PACKAGES[@]}" wine64 xvfb xauth x11-apps netpbm osslsigncode
wine=
for candidate in /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine; do
  [ -x "$candidate" ] && { wine=$candidate; break; }
done
wineserver=
for candidate in /usr/lib/wine/wineserver /usr/lib/wine/wineserver64 /usr/bin/wineserver; do
  [ -x "$candidate" ] && { wineserver=$candidate; break; }
done
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "wine-smoke: no wine64 / wineserver found" >&2; exit 2; }

export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY
work=$win/wine-smoke
rm -rf "$work"
mkdir -p "$work"
box_pid=
cleanup() {
  [ -z "$box_pid" ] || { kill "$box_pid" 2>/dev/null; wait "$box_pid" 2>/dev/null || true; }
  timeout 30 "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# wine_run SECONDS PROGRAM ARGS...: a Wine call with a time limit (then killed); its output goes to stdout.
wine_run() {
  local seconds=$1
  shift
  timeout -k 5 "$seconds" "$wine" "$@"
}

# A fresh prefix each run: nothing of an earlier install or port registration lingers.
timeout 30 "$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
started=$SECONDS
wine_run 180 wineboot --init >/dev/null 2>&1 || { echo "wine-smoke: wineboot failed" >&2; exit 1; }
timeout 60 "$wineserver" -w || true
echo "wine prefix made in $((SECONDS - started))s"

cli=$dist/orvi-updater-cli.exe
# ---- --version, --help
out=$(wine_run 60 "$cli" --version 2>&1 | tr -d '\r') || true
# The packaged build: the project version, then the commit and the build time as the version resource has them.
if [[ $out =~ ^orvi-updater-cli\ [0-9.]+\ \([^,]+,\ built\ [0-9]{4}-[0-9]{2}-[0-9]{2} ]]; then pass "--version: $out"
else fail "--version printed: $out"; fi
out=$(wine_run 60 "$cli" --help 2>&1 | tr -d '\r') || true
if grep -q '^Usage: orvi-updater-cli ' <<<"$out" && grep -q '^Exit status: 0 PASS' <<<"$out"; then pass "--help"
else fail "--help printed: $out"; fi

# ---- --list, with the box emulator's pseudo-terminal registered as COM7
if [ ! -x "$linux/tools/simulator/orvi-box-sim" ]; then
  [ -f "$linux/CMakeCache.txt" ] || cmake -S "$ORVI_ROOT" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ORVI_LAUNCHER[@]}" >/dev/null
  cmake --build "$linux" -j"$(nproc)" --target orvi-box-sim
fi
mkdir -p "$work/sim"
"$linux/tools/simulator/orvi-box-sim" --sim-dir "$work/sim" --device COM7 >"$work/box.out" 2>&1 &
box_pid=$!
pty=
for _ in $(seq 100); do
  pty=$(awk '$1 == "COM7" { print $3; exit }' "$work/box.out")
  [ -n "$pty" ] && break
  kill -0 "$box_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$pty" ]; then
  fail "the box emulator did not attach: $(cat "$work/box.out")"
else
  wine_run 60 reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$pty" /f >/dev/null 2>&1 ||
    fail "reg add of COM7 failed"
  # Wine links its COM devices when it starts: restart it.
  timeout 30 "$wineserver" -k 2>/dev/null || true
  timeout 30 "$wineserver" -w 2>/dev/null || true
  out=$(wine_run 60 "$cli" --list 2>&1 | tr -d '\r') || true
  if grep -q '^COM7 ' <<<"$out"; then pass "--list shows COM7 ($pty): $(grep '^COM7 ' <<<"$out")"
  else fail "--list did not show COM7 ($pty): $out"; fi
fi

# ---- the installer: silent install, the installed program runs, silent uninstall removes everything
installer=$(ls "$win"/package/OrviFirmwareUpdater-*-setup.exe 2>/dev/null | head -n 1 || true)
if [ -z "$installer" ]; then
  fail "no installer in $win/package"
else
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrviFirmwareUpdater'
  target="$WINEPREFIX/drive_c/Program Files/Orvi Firmware Updater"
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvi Firmware Updater"
  wine_run 180 "$installer" /S >"$work/install.out" 2>&1 || fail "the installer exited with $?"
  timeout 60 "$wineserver" -w 2>/dev/null || true
  if [ -f "$target/orvi-updater.exe" ] && [ -f "$target/platforms/qwindows.dll" ] &&
     [ -f "$target/resources/firmware/Norlem_latest.bin.sha256" ] && [ -f "$target/Uninstall.exe" ]; then
    pass "installed into C:\\Program Files\\Orvi Firmware Updater"
  else
    fail "installed files missing: $(ls "$target" 2>&1 | tr '\n' ' ')"
  fi
  if [ -f "$menu/Orvi Firmware Updater.lnk" ]; then
    pass "Start-menu entry of the customer window"
  else
    fail "Start-menu entries missing: $(find "$WINEPREFIX/drive_c" -name '*.lnk' 2>/dev/null | tr '\n' ' ')"
  fi
  # The technician tools (developer window, command line) are an optional component, off by default.
  if [ -e "$menu/Developer" ] || [ -e "$target/orvi-updater-dev.exe" ] || [ -e "$target/orvi-updater-cli.exe" ]; then
    fail "a default install has technician tools: $(ls "$target" "$menu" 2>&1 | tr '\n' ' ')"
  else
    pass "no technician tools in a default install"
  fi
  reg=$(wine_run 60 reg query "$key" 2>&1 | tr -d '\r') || true
  for value in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString; do
    grep -q "^ *$value " <<<"$reg" || fail "the uninstall key lacks $value: $reg"
  done
  grep -q 'QuietUninstallString.*Uninstall.exe" /S' <<<"$reg" && pass "Programs and Features key"
  # A signed installer carries a signed uninstaller and signed executables.
  if osslsigncode extract-signature -in "$installer" -out "$work/installer.sig" >/dev/null 2>&1; then
    unsigned=()
    for file in "$target/Uninstall.exe" "$target"/orvi-updater*.exe; do
      rm -f "$work/file.sig"
      osslsigncode extract-signature -in "$file" -out "$work/file.sig" >/dev/null 2>&1 || unsigned+=("$(basename "$file")")
    done
    if [ ${#unsigned[@]} -eq 0 ]; then pass "signed installer, uninstaller and executables"
    else fail "the installer is signed but these are not: ${unsigned[*]}"; fi
  fi

  # NSIS's uninstaller copies itself to a temporary folder and runs from there: wait for Wine to go idle.
  wine_run 180 'C:\Program Files\Orvi Firmware Updater\Uninstall.exe' /S >"$work/uninstall.out" 2>&1 ||
    fail "the uninstaller exited with $?"
  timeout 120 "$wineserver" -w 2>/dev/null || true
  if [ -e "$target" ]; then fail "left behind after uninstall: $(find "$target" | head -n 20 | tr '\n' ' ')"
  else pass "uninstall removed the program folder"; fi
  [ -e "$menu" ] && fail "Start-menu folder left behind: $(find "$menu" | tr '\n' ' ')"
  if wine_run 60 reg query "$key" >/dev/null 2>&1; then fail "the uninstall key is still there"
  else pass "uninstall removed the Programs and Features key"; fi
fi

# ---- the customer window under Xvfb, Windows' platform plugin: a screenshot of its first screen
rm -f "$screenshot"
cat >"$work/window.sh" <<'SCRIPT'
#!/usr/bin/env bash
# Runs inside xvfb-run: starts the window, waits for it to draw, grabs the screen, ends the window.
set -u
"$WINE" "$DIST/orvi-updater.exe" >"$WORK/window.out" 2>&1 &
pid=$!
disown "$pid"   # ended by wineserver -k below; no job report
for second in $(seq 60); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
  # The first screen is drawn once the root window holds more than the background colour.
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$WORK/screen.png" 2>/dev/null
  [ "$(stat -c %s "$WORK/screen.png")" -gt 8000 ] && [ "$second" -ge 8 ] && break
done
kill -0 "$pid" 2>/dev/null || { echo "the customer window ended early:"; cat "$WORK/window.out"; exit 1; }
sleep 2
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$WORK/screen.png"
"$WINESERVER" -k 2>/dev/null
exit 0
SCRIPT
if WINE=$wine WINESERVER=$wineserver DIST=$dist WORK=$work \
   timeout -k 10 150 xvfb-run -a -s '-screen 0 1280x800x24' bash "$work/window.sh"; then
  cp "$work/screen.png" "$screenshot"
  pass "customer window screenshot: $screenshot"
else
  fail "the customer window did not show"
fi

if [ $failures -gt 0 ]; then
  echo "wine-smoke: $failures failure(s)"
  exit 1
fi
echo "wine-smoke: all passed"
