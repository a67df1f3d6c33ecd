#!/usr/bin/env bash
# Follows tools/simulator/README.md as an outside harness would, with real processes only: make a sim world,
# start orvi-box-sim, run the command-line sim flavour against it, and drive the running box through its
# control folder (unplug, plug, behaviour, DFU mode, a new COM name after boot, quit).
#   harness_recipe.sh ORVI_BOX_SIM ORVI_UPDATER_CLI_SIM MAKE_SIM_WORLD_SH
set -uo pipefail
box_sim=$1 cli=$2 make_world=$3

work=$(mktemp -d)
box_pid=
more_pids=()
cleanup() {
  [ -n "$box_pid" ] && kill "$box_pid" 2>/dev/null && wait "$box_pid" 2>/dev/null
  for pid in "${more_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# 1. The world: the folder and the environment a sim flavour needs.
eval "$("$make_world" "$work/sim")" || { echo "FAIL: make-sim-world.sh"; exit 1; }
check "make-sim-world.sh exports ORVI_SIM_DIR" test "$ORVI_SIM_DIR" = "$work/sim"
# Shortened waits, so a session takes about a second instead of nine.
export ORVI_SIM_TIMINGS="sleep_slice=0.01;pre_gv_attempts=0/0.1/0.1;gv_attempts=0.2/0.2/0.2/0.2/0.2;gv_read_secs=0.5;\
port_open_attempts=0/0.1/0.2/0.2/0.2;gv_read_timeout=0.05;empty_read_pause=0.02;pre_gv_settle=0.05;dpl_settle=0.05;\
dpl_vcp_check_delay=0.05;dpl_read_timeout=0.5;dfu_wait_timeout=5;vcp_wait_timeout=5;wait_poll_interval=0.05;\
dfu_settle=0.05;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;scan_interval_ms=100;abort_tick_ms=100;\
probe_settle=0.02;probe_timeout=0.3;scan_timeout_s=3"

# 2. The box: started in the background; attached once it prints "DEVICE MODE PATH".
"$box_sim" --sim-dir "$ORVI_SIM_DIR" --device COM7 --detach-delay-ms 100 >"$work/box.out" 2>"$work/box.err" &
box_pid=$!
for _ in $(seq 200); do
  [ -s "$work/box.out" ] && break
  kill -0 "$box_pid" 2>/dev/null || break
  sleep 0.05
done
read -r device mode pty <"$work/box.out" || true
check "orvi-box-sim attaches as COM7 in app mode on a pseudo-terminal" \
  test "$device $mode ${pty:0:5}" = "COM7 app /dev/"
check "the ports file lists COM7 with its pseudo-terminal, USB location and serial" \
  grep -qxP "COM7\tSTMicroelectronics Virtual COM Port \(COM7\)\t0483\t5740\t${pty//\//\\/}\t1-1\.7\t3473356B3107" "$ORVI_SIM_DIR/ports"
check "box/state says mode=app" grep -qx "mode=app" "$ORVI_SIM_DIR/box/state"

# 3. A sim flavour: one complete update, its result as the last JSON line.
result_has() { # FILE, "key":value pairs (as printed, in any order) the last line must hold
  local file=$1 last pair; shift
  last=$(tail -n 1 "$file")
  grep -qF '"event":"result"' <<<"$last" || return 1
  for pair in "$@"; do grep -qF -- "$pair" <<<"$last" || return 1; done
}
"$cli" --json >"$work/run1.json" 2>"$work/run1.err"
rc=$?
check "a normal update passes (exit 0)" test "$rc" -eq 0
check "its last JSON object is the PASS result with fw_post 0.319" \
  result_has "$work/run1.json" '"result":"PASS"' '"fw_post":"0.319"'
check "the box now runs 0.319" grep -qx "version=0.319" "$ORVI_SIM_DIR/box/state"

# 4. Runtime control through command files.
ctl="$ORVI_SIM_DIR/control/COM7"
# send runs in a command substitution (a subshell), so its sequence number lives in a file: a counter in a
# shell variable would be lost and every command would reuse the first name and find the first answer.
echo 0 >"$work/seq_no"
send() { # COMMAND... -> prints the answer line
  local seq_no name
  seq_no=$(($(cat "$work/seq_no") + 1))
  echo "$seq_no" >"$work/seq_no"
  name=$(printf '%04d' "$seq_no")
  printf '%s\n' "$*" >"$ctl/.$name.tmp" && mv "$ctl/.$name.tmp" "$ctl/$name.cmd"
  for _ in $(seq 500); do
    if [ -f "$ctl/$name.ack" ]; then cat "$ctl/$name.ack"; return; fi
    sleep 0.01
  done
  echo "no answer"
}
# The update's boot brought the box back on a new pseudo-terminal: the one the ports file lists now.
pty_now=$(awk -F'\t' '$1 == "COM7" { print $5 }' "$ORVI_SIM_DIR/ports")
answer=$(send status)
check "status answers ok COM7 app PATH ($answer)" test "$answer" = "ok COM7 app $pty_now"
answer=$(send unplug)
check "unplug answers ok COM7 gone - ($answer)" test "$answer" = "ok COM7 gone -"
check "after unplug COM7 is not in the ports file" bash -c "! grep -q '^COM7' '$ORVI_SIM_DIR/ports'"
"$cli" --json >"$work/run2.json" 2>&1
rc=$?
check "with the box unplugged the command line finds no box (exit $rc, reason no_box)" \
  test "$rc" -eq 3
check "its result says no_box" result_has "$work/run2.json" '"reason":"no_box"'
answer=$(send plug)
check "plug answers ok COM7 app on a new pseudo-terminal ($answer)" bash -c "[[ '$answer' == 'ok COM7 app /dev/'* ]]"
send behaviour legacy >/dev/null
"$cli" --json --port COM7 >"$work/run3.json" 2>&1
rc=$?
check "behaviour legacy: the update fails (exit $rc)" test "$rc" -eq 1
check "at step 1 with E_HW_LEGACY" result_has "$work/run3.json" '"reason":"E_HW_LEGACY"' '"step":1'
answer=$(send behaviour nonsense)
check "an unknown behaviour is refused ($answer)" test "$answer" = "error unknown behaviour 'nonsense'"
answer=$(send fly away)
check "an unknown command is refused ($answer)" test "$answer" = "error unknown command 'fly away'"
send behaviour normal >/dev/null

# A box left in DFU mode that Windows gives another COM number when it boots: the repair finds it there.
send device-after-boot COM9 >/dev/null
answer=$(send dfu)
check "dfu answers ok COM7 dfu - ($answer)" test "$answer" = "ok COM7 dfu -"
check "box/state says mode=dfu" grep -qx "mode=dfu" "$ORVI_SIM_DIR/box/state"
"$cli" --json --repair --yes >"$work/run4.json" 2>&1
rc=$?
check "the repair passes (exit $rc)" test "$rc" -eq 0
check "its result is PASS with fw_post 0.319" result_has "$work/run4.json" '"result":"PASS"' '"fw_post":"0.319"'
check "the repaired box came back as COM9" grep -qx "device=COM9" "$ORVI_SIM_DIR/box/state"
check "the ports file lists COM9, not COM7" \
  bash -c "grep -q '^COM9	' '$ORVI_SIM_DIR/ports' && ! grep -q '^COM7' '$ORVI_SIM_DIR/ports'"
answer=$(send status)
check "status after the boot names COM9 ($answer)" bash -c "[[ '$answer' == 'ok COM9 app /dev/'* ]]"

# 5. quit ends the box as SIGTERM does.
answer=$(send quit)
check "quit is answered ($answer)" bash -c "[[ '$answer' == 'ok COM9 '* ]]"
for _ in $(seq 200); do kill -0 "$box_pid" 2>/dev/null || break; sleep 0.05; done
wait "$box_pid"
rc=$?
box_pid=
check "orvi-box-sim ends with exit 0 after quit" test "$rc" -eq 0
check "after quit box/state says mode=gone" grep -qx "mode=gone" "$ORVI_SIM_DIR/box/state"
check "after quit the ports file has no line of the box" bash -c "! grep -q 'COM' '$ORVI_SIM_DIR/ports'"

# 6. Boxes made from options alone, left in their bootloader: COM8 with its own location and a DFU serial
#    that collides with COM10's. The programmer lists both and, given the shared serial, takes the first.
"$box_sim" --sim-dir "$ORVI_SIM_DIR" --no-state --device COM8 --usb-location 2-1.4 --usb-serial 0123456789AB \
  --dfu-serial FFFFFFFEFFFF --start-in-dfu --dfu-in-portlist >"$work/box8.out" 2>>"$work/box.err" &
more_pids+=($!)
"$box_sim" --sim-dir "$ORVI_SIM_DIR" --no-state --device COM10 --dfu-serial FFFFFFFEFFFF --start-in-dfu \
  >"$work/box10.out" 2>>"$work/box.err" &
more_pids+=($!)
for _ in $(seq 200); do [ -s "$work/box8.out" ] && [ -s "$work/box10.out" ] && break; sleep 0.05; done
check "COM8's DFU line carries its USB location and DFU serial" \
  grep -qxP "DFU-COM8\tSTM32  BOOTLOADER\t0483\tdf11\t\t2-1\.4\tFFFFFFFEFFFF" "$ORVI_SIM_DIR/ports"
check "boxes/COM8/state names its COM serial" grep -qx "serial=0123456789AB" "$ORVI_SIM_DIR/boxes/COM8/state"
check "boxes/COM10/state names the default location" grep -qx "location=1-1.10" "$ORVI_SIM_DIR/boxes/COM10/state"
programmer="$ORVI_SIM_DIR/resources/stm32cube/bin/STM32_Programmer_CLI.exe"
listing=$("$programmer" -l usb | tr -d '\r')
check "-l usb lists the two boxes in DFU mode" \
  bash -c "grep -qx 'Total number of available STM32 device in DFU mode: 2' <<<'$listing' &&
           [ \$(grep -c 'Serial number *: FFFFFFFEFFFF' <<<'$listing') -eq 2 ]"
"$programmer" -c port=USB1 sn=FFFFFFFEFFFF -e all -w "$ORVI_SIM_DIR/resources/firmware/Norlem_latest.bin" \
  0x08000000 -v >/dev/null
check "a write with the shared serial goes to the first of them, COM8" \
  bash -c "[ -s '$ORVI_SIM_DIR/boxes/COM8/flash.bin' ] && [ ! -e '$ORVI_SIM_DIR/boxes/COM10/flash.bin' ]"
"$programmer" -c port=USB1 sn=0123456789AB -rst >/dev/null
check "a serial no DFU device reports is refused with exit 1" test $? -eq 1

if [ "$failures" -ne 0 ]; then
  echo "--- orvi-box-sim stderr"; cat "$work/box.err"
  for f in "$work"/run*.json; do echo "--- $f"; tail -n 5 "$f"; done
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
