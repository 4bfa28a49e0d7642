#!/usr/bin/env bash
# Builds and tests every stage: host Release, host AddressSanitizer with
# UndefinedBehaviorSanitizer, the ARMv7-A NEON cross build under qemu-arm, and
# a host ThreadSanitizer build that runs every test.
# Fails on the first stage with a failing test. JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
STAGES=${STAGES:-"host asan arm tsan"}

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
    *) echo "unknown stage $s"; exit 2 ;;
  esac
done
echo "=== all stages passed: ${STAGES}"
