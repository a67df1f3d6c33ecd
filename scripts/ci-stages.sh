#!/usr/bin/env bash
# The CI stages, run by .ci/run in this order:
#   test     the README's test command (scripts/test.sh): build and the whole suite
#   windows  the Windows release cross-built with MinGW-w64 (scripts/windows-build.sh: dist/ and the
#            installer), then run under Wine (scripts/wine-smoke.sh, and tests/windows/run-under-wine.sh)
#   asan     the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#   tsan     the whole suite built with ThreadSanitizer
#   fuzz     every libFuzzer target under fuzz/, each for a bounded time from its seed corpus, one per
#            core at a time
# Each stage fails the run on its own; a failed stage does not stop the ones after it. Each prints its
# name, time and verdict, and the run ends with one summary line.
# Usage: scripts/ci-stages.sh [stage...]      (no argument: all five, in that order)
# Environment: ORVI_FUZZ_SECONDS (default 30) per fuzz target; ORVI_TEST_JOBS the number of test programs
# ctest runs at once (default: two per core in the test stage, one per core in the sanitizer stages);
# ORVI_CI_BUILD_ROOT (default the checkout) for the build folders build-win, build-asan, build-tsan and
# build-fuzz; ORVI_WIN_QT the Qt for Windows (default ../shared/winqt/qt6 beside the checkout, when it is
# there).
set -euo pipefail
source "$(dirname "$0")/common.sh"

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(test windows asan tsan fuzz)
build_root=${ORVI_CI_BUILD_ROOT:-$ORVI_ROOT}
fuzz_seconds=${ORVI_FUZZ_SECONDS:-30}
jobs=$(nproc)

summary=()
failed=0
# Besides the wall time, the processor time the stage used (user + system, all its processes): on a
# machine shared with other jobs it tells how long the stage would take on the same cores alone.
run_stage() {
  local name=$1 started=$SECONDS rc cpu_file cpu
  shift
  echo "==== stage $name: started $(date -u +%H:%M:%S) UTC"
  cpu_file=$(mktemp)
  set +e
  (
    # utime, stime, cutime, cstime of this subshell in clock ticks, once all its processes have ended.
    trap 'read -r -a stat </proc/$BASHPID/stat; echo $((stat[13] + stat[14] + stat[15] + stat[16])) >"$cpu_file"' EXIT
    set -euo pipefail
    "$@"
  )
  rc=$?
  set -e
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", $1 / hz }' "$cpu_file" 2>/dev/null || echo "?")
  rm -f "$cpu_file"
  local took=$((SECONDS - started)) verdict=PASS
  [ $rc -eq 0 ] || { verdict="FAIL (exit $rc)"; failed=1; }
  printf '==== stage %s: %s in %dm%02ds (processor time %ss)\n' "$name" "$verdict" $((took / 60)) $((took % 60)) "$cpu"
  summary+=("$(printf '%s %s %dm%02ds' "$name" "${verdict%% *}" $((took / 60)) $((took % 60)))")
}

test_stage() {
  bash "$ORVI_ROOT/scripts/test.sh"
}

# The Qt for Windows may be read-only (CI gets it without write bits): everything is built in build-win/.
windows_stage() {
  local qt=${ORVI_WIN_QT:-}
  [ -n "$qt" ] || [ ! -d "$ORVI_ROOT/../shared/winqt/qt6" ] || qt=$ORVI_ROOT/../shared/winqt/qt6
  local dir=$build_root/build-win started
  started=$SECONDS
  ORVI_WIN_QT=$qt bash "$ORVI_ROOT/scripts/windows-build.sh" --build "$dir"
  echo "---- windows build and package: $((SECONDS - started))s"
  started=$SECONDS
  bash "$ORVI_ROOT/scripts/wine-smoke.sh" "$dir" "$ORVI_ROOT/build"
  echo "---- wine smoke: $((SECONDS - started))s"
  if [ -f "$ORVI_ROOT/tests/windows/run-under-wine.sh" ]; then
    started=$SECONDS
    bash "$ORVI_ROOT/tests/windows/run-under-wine.sh" "$dir" "$dir/dist" "$dir/wineprefix"
    echo "---- windows tests under wine: $((SECONDS - started))s"
  fi
}

# clang and its runtimes for libFuzzer, llvm for llvm-symbolizer (readable sanitizer stacks), lld to link.
sanitizer_packages() {
  orvi_ensure_packages "${ORVI_PACKAGES[@]}" clang libclang-rt-14-dev llvm lld
  # shellcheck source=../tests/sanitizers/sanitizer-env.sh
  source "$ORVI_ROOT/tests/sanitizers/sanitizer-env.sh"
}

# Debug at -O0 with line tables only (-g1: every reported stack still names file and line): compiling is
# most of a sanitizer stage, and -O0 -g1 compiles in about half the processor time of -O1 -g, while the
# suite, which mostly waits on the simulated box, runs little slower. Linked with lld, which links the
# many test programs several times faster than the default linker.
# Only what the suite runs is built: every test program with what it needs (the libraries, the command
# line's sim flavour, the helpers), the programs the script tests start (test_script_programs: the box
# simulator and the demo), the ThreadSanitizer bridge and the resources; the product's windows, which no
# test starts, were built and linked in the test stage already.
sanitizer_build() {
  local kind=$1 dir=$2
  local linker=()
  command -v ld.lld >/dev/null && linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
  cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" \
    -DORVI_SANITIZE="$kind" "${linker[@]}" "${ORVI_LAUNCHER[@]}" >/dev/null
  local targets=()
  mapfile -t targets < <(cmake --build "$dir" --target help |
    sed -n 's/^\.\.\. \([A-Za-z0-9_.-]*\).*/\1/p' | grep -E '^(test_|tst_|tsan_)|^orvi_tsan_qt_bridge$' | grep -v -e '\.' -e '_autogen$')
  if [ ${#targets[@]} -eq 0 ]; then
    # A generator whose help does not list its targets: everything, as before.
    cmake --build "$dir" -j"$jobs"
    return
  fi
  cmake --build "$dir" -j"$jobs" --target orvi_resources "${targets[@]}"
}

# One test program per core: under the sanitizers the programs compute several times more than in the
# test stage (which runs two per core); ORVI_TEST_JOBS sets another number.
sanitizer_tests() {
  (cd "$1" && ctest --output-on-failure -j"${ORVI_TEST_JOBS:-$jobs}")
}

asan_stage() {
  sanitizer_packages
  sanitizer_build address "$build_root/build-asan"
  orvi_sanitizer_env address
  sanitizer_tests "$build_root/build-asan"
}

tsan_stage() {
  sanitizer_packages
  sanitizer_build thread "$build_root/build-tsan"
  orvi_sanitizer_env thread "$build_root/build-tsan"
  sanitizer_tests "$build_root/build-tsan"
}

# fuzz_one <build dir> <target>: fuzzes one target for fuzz_seconds from its seed corpus; its output goes to
# <build dir>/fuzz/<target>.log and its exit status to <target>.rc.
fuzz_one() {
  local dir=$1 name=$2
  local target=$dir/fuzz/$name
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  local work=$dir/fuzz/corpus-$name
  mkdir -p "$work"
  rm -f "$dir/fuzz/$name.rc"
  local options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048
                 -artifact_prefix="$dir/fuzz/$name-" -print_final_stats=1)
  [ -f "$ORVI_ROOT/fuzz/dict/$name.dict" ] && options+=(-dict="$ORVI_ROOT/fuzz/dict/$name.dict")
  local rc=0
  "$target" "${options[@]}" "$work" "$ORVI_ROOT/fuzz/corpus/$name" >"$dir/fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$dir/fuzz/$name.rc"
}

fuzz_stage() {
  sanitizer_packages
  local dir=$build_root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVI_FUZZ=ON -DORVI_SANITIZE=address -DORVI_BUILD_SIM=OFF "${ORVI_LAUNCHER[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target orvi_fuzz
  orvi_sanitizer_env fuzz
  # One libFuzzer process per core at a time (each is single-threaded): every target still fuzzes for its
  # full time, the stage takes its share of the cores instead of their sum.
  local source name running=0 failed_targets=()
  local names=()
  for source in "$ORVI_ROOT"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    names+=("$name")
    if [ $running -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    echo "---- $name (${fuzz_seconds}s) started $(date -u +%H:%M:%S)"
    fuzz_one "$dir" "$name" &
    running=$((running + 1))
  done
  wait || true
  for name in "${names[@]}"; do
    if [ "$(cat "$dir/fuzz/$name.rc" 2>/dev/null)" != 0 ]; then
      echo "---- $name: FAILED"
      tail -n 60 "$dir/fuzz/$name.log"
      failed_targets+=("$name")
    else
      echo "---- $name: no crash"
      grep -E '^stat::(number_of_executed_units|new_units_added)' "$dir/fuzz/$name.log" || true
    fi
  done
  if [ ${#failed_targets[@]} -gt 0 ]; then
    echo "Fuzz targets that failed: ${failed_targets[*]} (inputs saved as $dir/fuzz/<target>-crash-*;" \
         "each becomes a test case under tests/)"
    return 1
  fi
}

for stage in "${stages[@]}"; do
  case $stage in
    test) run_stage "test suite" test_stage ;;
    windows) run_stage "Windows package and Wine" windows_stage ;;
    asan) run_stage "ASan+UBSan suite" asan_stage ;;
    tsan) run_stage "TSan suite" tsan_stage ;;
    fuzz) run_stage "fuzzing" fuzz_stage ;;
    *) echo "unknown stage: $stage (test, windows, asan, tsan or fuzz)" >&2; exit 2 ;;
  esac
done
verdict=PASS
[ $failed -eq 0 ] || verdict=FAIL
summary_line=$(printf '%s, ' "${summary[@]}")
echo "==== CI $verdict: ${summary_line%, }"
exit $failed
