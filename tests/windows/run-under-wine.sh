#!/usr/bin/env bash
# Runs the Windows test program and the console face's PC check under Wine, headless, each with a time
# limit, in a Wine prefix of its own. Fails on any failure.
#
#   tests/windows/run-under-wine.sh <win-build-dir> <dist-dir-or-same> <wineprefix>
#
# <win-build-dir> holds orvi-windows-tests.exe and orvi-win-child.exe (a build configured with
# -DORVI_WINDOWS_TESTS=ON); <dist-dir-or-same> holds orvi-updater-cli.exe with its DLLs, platforms/ and
# resources/ (a laid-out dist/ folder, or the build folder itself, which then gets the DLLs copied in).
# Environment: ORVI_WIN_QT (default ../shared/winqt/qt6 beside the repository) when DLLs must be copied;
# WINE (default: wine64 from PATH, else /usr/lib/wine/wine64).
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 <win-build-dir> <dist-dir-or-same> <wineprefix>" >&2
    exit 64
fi
build=$(realpath "$1")
dist=$(realpath "$2")
prefix=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

wine=${WINE:-$(command -v wine64 || true)}
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || wineserver=/usr/lib/wine/wineserver
[[ -x "$wine" && -x "$wineserver" ]] || { echo "run-under-wine: wine64 and wineserver are needed" >&2; exit 1; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

# The runtime a Windows executable needs beside it: the Qt DLLs, the platform plugin and MinGW's DLLs.
lay_out_runtime() {
    local dir=$1
    [[ -f "$dir/Qt6Core.dll" && -f "$dir/libstdc++-6.dll" ]] && return 0
    local qt=${ORVI_WIN_QT:-$repo/../shared/winqt/qt6}
    [[ -d "$qt/bin" ]] || { echo "run-under-wine: no Qt for Windows at $qt (set ORVI_WIN_QT)" >&2; exit 1; }
    cp -u "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$qt"/bin/Qt6SerialPort.dll \
        "$qt"/bin/Qt6Test.dll "$dir"/
    mkdir -p "$dir/platforms"
    cp -u "$qt"/plugins/platforms/qminimal.dll "$qt"/plugins/platforms/qwindows.dll "$dir/platforms/"
    local gcc=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
    cp -u "$gcc/libstdc++-6.dll" "$gcc/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dir"/
}
lay_out_runtime "$build"
[[ -f "$build/Qt6Test.dll" ]] || cp -u "${ORVI_WIN_QT:-$repo/../shared/winqt/qt6}/bin/Qt6Test.dll" "$build"/
[[ "$dist" == "$build" ]] || lay_out_runtime "$dist"

for exe in "$build/orvi-windows-tests.exe" "$build/orvi-win-child.exe" "$dist/orvi-updater-cli.exe" \
           "$dist/orvi-updater.exe" "$dist/orvi-updater-dev.exe"; do
    [[ -f "$exe" ]] || { echo "run-under-wine: $exe is missing" >&2; exit 1; }
done
# The test program starts the console face and the customer window beside itself, and reads the
# manifests of all three.
if [[ "$dist" != "$build" ]]; then
    for exe in orvi-updater-cli.exe orvi-updater.exe orvi-updater-dev.exe; do
        [[ -f "$dist/$exe" ]] && cp -u "$dist/$exe" "$build/"
    done
    [[ -d "$build/resources" ]] || cp -r "$dist/resources" "$build/"
fi

failures=0
pty_holder=
stop_wine() {
    timeout 20 "$wineserver" -k >/dev/null 2>&1 || true
    [[ -z "$pty_holder" ]] || kill "$pty_holder" 2>/dev/null || true
    rm -f "$prefix/dosdevices/com43"
}
trap stop_wine EXIT

mkdir -p "$prefix"
if [[ ! -f "$prefix/system.reg" ]]; then
    echo "== making the Wine prefix $prefix"
    timeout 180 "$wine" wineboot --init >/dev/null 2>&1 || { echo "run-under-wine: wineboot failed" >&2; exit 1; }
    timeout 60 "$wineserver" -w || true
fi

run() {  # run <limit-seconds> <label> <command...>: output kept in $prefix/<label>.out
    local limit=$1 label=$2
    shift 2
    local started=$SECONDS rc=0
    timeout --kill-after=5 "$limit" "$@" </dev/null >"$prefix/$label.out" 2>&1 || rc=$?
    echo "== $label: exit $rc in $((SECONDS - started)) s"
    return $rc
}

# COM43: a port that opens (a pseudo-terminal held by a small Python program) where no box answers, so the
# session test's run goes on to the programmer, as a session with a box that fails does.
if command -v python3 >/dev/null; then
    python3 - "$prefix/pty-name" <<'PY' &
import os, pty, sys, time
master, slave = pty.openpty()
open(sys.argv[1] + '.tmp', 'w').write(os.ttyname(slave))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
os.set_blocking(master, False)
end = time.time() + 600
while time.time() < end:
    try:
        os.read(master, 4096)
    except BlockingIOError:
        time.sleep(0.05)
PY
    pty_holder=$!
    for _ in $(seq 50); do [[ -f "$prefix/pty-name" ]] && break; sleep 0.1; done
    if [[ -f "$prefix/pty-name" ]]; then
        ln -sfn "$(cat "$prefix/pty-name")" "$prefix/dosdevices/com43"
        # Listed as a serial port too (Wine lists the ports of this key when it starts): the updater refuses
        # a --port that is not among the serial ports before any session starts.
        timeout 60 "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM43 /t REG_SZ /d "$(cat "$prefix/pty-name")" /f \
            >/dev/null 2>&1 || true
        timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
        timeout 30 "$wineserver" -w >/dev/null 2>&1 || true
        export ORVI_WIN_TEST_PORT=COM43
    fi
    rm -f "$prefix/pty-name"
fi

echo "== the Windows test program"
# QtTest writes its report to a file: under Wine without a console its standard output may stay empty.
rm -f "$prefix/windows-tests.txt"
# The window test needs a display to close a window on: a virtual one when xvfb-run is there.
display=()
command -v xvfb-run >/dev/null && display=(xvfb-run -a -s '-screen 0 1280x800x24')
if ! run 180 windows-tests "${display[@]}" "$wine" "$build/orvi-windows-tests.exe" -o "Z:$prefix/windows-tests.txt,txt"; then
    failures=$((failures + 1))
fi
cat "$prefix/windows-tests.txt" 2>/dev/null || echo "run-under-wine: the test program wrote no report" >&2

echo "== the PC check"
if run 120 check-pc "$wine" "$dist/orvi-updater-cli.exe" --check-pc; then
    for expected in "PC check" "== Windows ==" "Administrator:" "Log folder:" "cmd /c ver" "pnputil /enum-drivers" \
                    "== Serial ports ==" "== Programmer ==" "Report written to "; do
        if ! grep -qF -- "$expected" "$prefix/check-pc.out"; then
            echo "run-under-wine: the PC check printed no '$expected'" >&2
            failures=$((failures + 1))
        fi
    done
    # Wine's powershell.exe exits 0 for anything: that is no "found" (the presence script's marker is missing).
    if grep -qE '^powershell: FOUND' "$prefix/check-pc.out"; then
        echo "run-under-wine: the PC check took Wine's powershell stub for a DFU device found" >&2
        failures=$((failures + 1))
    fi
else
    failures=$((failures + 1))
fi
sed -n '1,200p' "$prefix/check-pc.out"

# The installer, when one was made (scripts/windows-build.sh): a silent install leaves the technician tools
# out; the uninstaller refuses while an updater holds its running mutex, and removes everything after.
installer=${ORVI_WIN_INSTALLER:-$(ls "$build"/package/OrviFirmwareUpdater-*-setup.exe 2>/dev/null | head -n 1 || true)}
if [[ -n "$installer" && -f "$installer" ]]; then
    echo "== the installer $(basename "$installer")"
    target=$prefix/drive_c/OrviInstallTest
    rm -rf "$target"
    installer_failure() { echo "run-under-wine: installer: $1" >&2; failures=$((failures + 1)); }
    if run 120 install "$wine" "$installer" /S '/D=C:\OrviInstallTest'; then
        [[ -f "$target/orvi-updater.exe" ]] || installer_failure "no orvi-updater.exe after a default install"
        [[ -f "$target/resources/firmware/Norlem_latest.bin" ]] || installer_failure "no firmware after a default install"
        for tool in orvi-updater-dev.exe orvi-updater-cli.exe; do
            [[ ! -e "$target/$tool" ]] || installer_failure "$tool installed without the technician tools being chosen"
        done
        if find "$prefix/drive_c" -path '*Start Menu*' -iname '*developer*' 2>/dev/null | grep -q .; then
            installer_failure "a Start-menu entry for the developer window without the technician tools"
        fi
        # An updater running: the uninstaller must refuse and leave everything in place.
        rm -f "$prefix/holder.out"
        "$wine" "$build/orvi-win-child.exe" hold-mutex 60 >"$prefix/holder.out" 2>&1 &
        holder=$!
        for _ in $(seq 100); do grep -q held "$prefix/holder.out" 2>/dev/null && break; sleep 0.2; done
        rc=0
        run 60 uninstall-refused "$wine" "$target/Uninstall.exe" /S '_?=C:\OrviInstallTest' || rc=$?
        [[ $rc -eq 2 ]] || installer_failure "the uninstaller ended with $rc while an updater ran (2 expected)"
        [[ -f "$target/orvi-updater.exe" && -d "$target/resources" ]] ||
            installer_failure "the uninstaller removed files while an updater ran"
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
        timeout 20 "$wineserver" -k >/dev/null 2>&1 || true  # the holder's Windows process too
        rc=0
        run 60 uninstall "$wine" "$target/Uninstall.exe" /S '_?=C:\OrviInstallTest' || rc=$?
        [[ $rc -eq 0 ]] || installer_failure "the uninstaller ended with $rc with no updater running"
        [[ ! -e "$target/orvi-updater.exe" ]] || installer_failure "orvi-updater.exe left after uninstalling"
    else
        installer_failure "the silent install failed"
    fi
fi

stop_wine
if [[ $failures -ne 0 ]]; then
    echo "run-under-wine: $failures failure(s)" >&2
    exit 1
fi
echo "run-under-wine: all passed"
