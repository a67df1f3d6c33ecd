#!/usr/bin/env bash
# Runs the demo launcher as a newcomer does (scripts/run.sh --headless, --repair-demo, --help), as real
# processes, and checks what it tells them: the log file its RESULT line names is the one that stays, the
# box in DFU mode is not called attached with a firmware version, a programming failure's advice fits it.
#   demo_run.sh ORVI_DEMO
set -uo pipefail
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
# Shortened waits (the launcher passes its environment on to the updater).
export ORVI_SIM_TIMINGS="sleep_slice=0.01;pre_gv_attempts=0/0.1/0.1;gv_attempts=0.2/0.2/0.2/0.2/0.2;gv_read_secs=0.5;\
port_open_attempts=0/0.1/0.2/0.2/0.2;gv_read_timeout=0.05;empty_read_pause=0.02;pre_gv_settle=0.05;dpl_settle=0.05;\
dpl_vcp_check_delay=0.05;dpl_read_timeout=0.5;dfu_wait_timeout=5;vcp_wait_timeout=5;wait_poll_interval=0.05;\
dfu_settle=0.05;driver_reenumerate=0.3;vcp_back_settle=0.1;cli_timeout_s=30;scan_interval_ms=100;abort_tick_ms=100;\
probe_settle=0.02;probe_timeout=0.3"
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" <<<"$1"; }

help=$("$demo" --help 2>&1)
check "--help says what the program is" has "$help" "The Orvi Firmware Updater's demo"
check "--help says where the log file goes" has "$help" "OUTPUT/ProgramData/Norlem/OrviUpdater/logs/orvi_updater.log"

# One update.
out=$(NO_COLOR=1 "$demo" --headless --output "$work/one" 2>&1)
rc=$?
check "the headless demo passes (exit $rc)" test "$rc" -eq 0
check "it says how long a run takes" has "$out" "(about 10 seconds)"
log=$(grep -o 'RESULT: PASS .*log=.*' <<<"$out" | sed 's/.*log=//')
check "the RESULT line names the log below the output folder ($log)" \
  test "$log" = "$work/one/ProgramData/Norlem/OrviUpdater/logs/orvi_updater.log"
check "that log file is still there after the demo, with the session's result" \
  grep -q "RESULT: PASS" "$log"
# A second run starts a fresh log.
NO_COLOR=1 "$demo" --headless --output "$work/one" >/dev/null 2>&1
check "a second run starts the log afresh" test "$(grep -c 'SESSION START' "$log")" -eq 1

# The repair demo.
out=$(NO_COLOR=1 "$demo" --headless --repair-demo --output "$work/repair" 2>&1)
rc=$?
check "the repair demo ends with the repair passing (exit $rc)" test "$rc" -eq 0
repair_part=${out#*now the repair}
check "before the repair the box is shown in DFU mode" \
  has "$repair_part" "Simulated box is attached in DFU mode (no COM port)"
check "the box in DFU mode is not called attached with a firmware version" \
  bash -c '! grep -q "attached (firmware" <<<"$1"' _ "$(head -n 3 <<<"$repair_part")"
log=$work/repair/ProgramData/Norlem/OrviUpdater/logs/orvi_updater.log
first_failure=$(sed -n '/reason=E_PROG_FAILED Programming FAILED./,$p' "$log" | head -n 2)
check "the failed programming reports Target device not found" \
  grep -q "step=4   Error: Target device not found" "$log"
check "and the advice that follows is the one for it" \
  has "$first_failure" "If the error says 'Target device not found', the DFU"
check "both sessions are in the kept log, the repair passing" \
  bash -c '[ "$(grep -c "SESSION START" "$1")" -eq 2 ] && grep -q "RESULT: PASS" "$1"' _ "$log"

if [ "$failures" -ne 0 ]; then
  echo "--- last demo output"; echo "$out"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
