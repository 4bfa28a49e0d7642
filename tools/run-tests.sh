#!/usr/bin/env bash
# Builds and tests every stage: host Release; the install of that build into
# a temporary prefix with programs built against it (tools/check-install.sh);
# host AddressSanitizer with UndefinedBehaviorSanitizer; the ARMv7-A NEON
# cross build under qemu-arm; a host ThreadSanitizer build that runs every
# test; and the libFuzzer targets built with clang, each for a fixed number
# of runs (tools/run-fuzzers.sh).
# Fails on the first stage with a failing test. JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
export JOBS
STAGES=${STAGES:-"host install asan arm tsan fuzz"}

stage() {
  local name=$1
  shift
  echo "=== stage ${name}: configure and build"
  cmake -S . -B "build/${name}" -G Ninja "$@" > "build/${name}.configure.log" 2>&1 ||
    { cat "build/${name}.configure.log"; return 1; }
  cmake --build "build/${name}" -j "${JOBS}"
  echo "=== stage ${name}: test"
  ctest --test-dir "build/${name}" -j "${JOBS}" --output-on-failure --no-tests=error
}

mkdir -p build
for s in ${STAGES}; do
  case "$s" in
    host) stage host -DCMAKE_BUILD_TYPE=Release ;;
    install)
      echo "=== stage install: the host build installed and used by a program"
      [ -f build/host/build.ninja ] || stage host -DCMAKE_BUILD_TYPE=Release
      cmake --build build/host -j "${JOBS}"
      bash tools/check-install.sh build/host ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        stage asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTR_SANITIZE=address ;;
    arm)
      echo "=== ARM tests run under $(qemu-arm --version | head -n 1), sysroot /usr/arm-linux-gnueabihf"
      stage arm -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" ;;
    tsan)
      # Any report fails the test that caused it.
      TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 exitcode=66" \
        stage tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTR_SANITIZE=thread ;;
    fuzz) bash tools/run-fuzzers.sh ;;
    *) echo "unknown stage $s"; exit 2 ;;
  esac
done
echo "=== all stages passed: ${STAGES}"
