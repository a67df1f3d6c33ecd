# Sanitizer run-time options for the sanitizer builds, shared by scripts/ci-stages.sh and anyone running
# such a build by hand:
#   source tests/sanitizers/sanitizer-env.sh; orvi_sanitizer_env address; (cd build-asan && ctest)
#   source tests/sanitizers/sanitizer-env.sh; orvi_sanitizer_env thread build-tsan; (cd build-tsan && ctest)
# The options reach every test program and every child it starts (emulator, stand-ins) through the
# environment. Each suppression file says, entry by entry, why the entry is there.
# shellcheck shell=bash

ORVI_SANITIZER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# orvi_sanitizer_env address|fuzz
# orvi_sanitizer_env thread <build dir>   (the build holds the bridge to Qt, see tsan_qt_bridge.cpp)
orvi_sanitizer_env() {
  local symbolizer
  symbolizer=$(command -v llvm-symbolizer || true)
  [ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer TSAN_SYMBOLIZER_PATH=$symbolizer
  case $1 in
    address | fuzz)
      export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
      export LSAN_OPTIONS="suppressions=$ORVI_SANITIZER_DIR/lsan.supp:print_suppressions=0"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ORVI_SANITIZER_DIR/ubsan.supp"
      ;;
    thread)
      local shim=${2:?orvi_sanitizer_env thread needs the build folder}/tests/sanitizers/liborvi_tsan_qt_bridge.so
      if [ ! -f "$shim" ]; then
        echo "orvi_sanitizer_env: $shim is missing (build the ThreadSanitizer tree first)" >&2
        return 2
      fi
      export LD_PRELOAD=$shim${LD_PRELOAD:+:$LD_PRELOAD}
      # report_thread_leaks=0: the bridge makes Qt's detached threads joinable; one nobody waits for is no leak.
      export TSAN_OPTIONS="suppressions=$ORVI_SANITIZER_DIR/tsan.supp:second_deadlock_stack=1:report_thread_leaks=0"
      ;;
    *)
      echo "orvi_sanitizer_env: address, thread or fuzz" >&2
      return 2
      ;;
  esac
}
