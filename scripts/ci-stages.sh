#!/usr/bin/env bash
# The CI stages that follow the normal test stage:
#   asan  the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#   tsan  the whole suite built with ThreadSanitizer
#   fuzz  every libFuzzer target under fuzz/, each for a bounded time from its seed corpus
# Usage: scripts/ci-stages.sh [asan] [tsan] [fuzz]      (no argument: all three, in that order)
# Environment: ORVI_FUZZ_SECONDS (default 30) per fuzz target; ORVI_CI_BUILD_ROOT (default the checkout)
# for the build folders build-asan, build-tsan and build-fuzz.
set -euo pipefail
source "$(dirname "$0")/common.sh"

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan fuzz)
build_root=${ORVI_CI_BUILD_ROOT:-$ORVI_ROOT}
fuzz_seconds=${ORVI_FUZZ_SECONDS:-30}
jobs=$(nproc)

# clang and its runtimes for libFuzzer, llvm for llvm-symbolizer (readable sanitizer stacks).
orvi_ensure_packages "${ORVI_PACKAGES[@]}" clang libclang-rt-14-dev llvm

# shellcheck source=../tests/sanitizers/sanitizer-env.sh
source "$ORVI_ROOT/tests/sanitizers/sanitizer-env.sh"

timing_report=()
run_stage() {
  local name=$1
  shift
  local started=$SECONDS
  echo "==== stage $name"
  "$@"
  local took=$((SECONDS - started))
  timing_report+=("$name: ${took}s")
  echo "==== stage $name done in ${took}s"
}

# Debug at -O1: sanitizer builds compile faster than at -O2 and still run the suite well within its limits.
sanitizer_build() {
  local kind=$1 dir=$2
  cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DORVI_SANITIZE="$kind" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

sanitizer_tests() {
  (cd "$1" && ctest --output-on-failure -j"$jobs")
}

asan_stage() {
  (
    sanitizer_build address "$build_root/build-asan"
    orvi_sanitizer_env address
    sanitizer_tests "$build_root/build-asan"
  )
}

tsan_stage() {
  (
    sanitizer_build thread "$build_root/build-tsan"
    orvi_sanitizer_env thread "$build_root/build-tsan"
    sanitizer_tests "$build_root/build-tsan"
  )
}

fuzz_stage() {
  local dir=$build_root/build-fuzz
  CC=clang CXX=clang++ cmake -S "$ORVI_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVI_FUZZ=ON -DORVI_SANITIZE=address -DORVI_BUILD_SIM=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target orvi_fuzz
  (
    orvi_sanitizer_env fuzz
    local source target name work failed=()
    for source in "$ORVI_ROOT"/fuzz/fuzz_*.cpp; do
      name=$(basename "$source" .cpp)
      target=$dir/fuzz/$name
      # New inputs go to a scratch corpus; the committed seeds stay as they are.
      work=$dir/fuzz/corpus-$name
      mkdir -p "$work"
      local options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048
                     -artifact_prefix="$dir/fuzz/$name-" -print_final_stats=1)
      [ -f "$ORVI_ROOT/fuzz/dict/$name.dict" ] && options+=(-dict="$ORVI_ROOT/fuzz/dict/$name.dict")
      echo "---- $name (${fuzz_seconds}s)"
      if ! "$target" "${options[@]}" "$work" "$ORVI_ROOT/fuzz/corpus/$name" >"$dir/fuzz/$name.log" 2>&1; then
        tail -n 60 "$dir/fuzz/$name.log"
        failed+=("$name")
      else
        grep -E '^stat::(number_of_executed_units|new_units_added)' "$dir/fuzz/$name.log" || true
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "Fuzz targets that failed: ${failed[*]} (inputs saved as $dir/fuzz/<target>-crash-*)"
      exit 1
    fi
  )
}

for stage in "${stages[@]}"; do
  case $stage in
    asan) run_stage "ASan+UBSan suite" asan_stage ;;
    tsan) run_stage "TSan suite" tsan_stage ;;
    fuzz) run_stage "fuzzing" fuzz_stage ;;
    *) echo "unknown stage: $stage (asan, tsan or fuzz)" >&2; exit 2 ;;
  esac
done
printf 'stage timings:\n'
printf '  %s\n' "${timing_report[@]}"
