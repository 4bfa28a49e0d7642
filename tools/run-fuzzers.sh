#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each from its seed
# corpus in tests/fuzz/corpus/<name>. By default each makes a fixed number of
# runs (CI); FUZZ_SECONDS=N runs each for N seconds instead. New inputs go to
# build/fuzz/corpus/<name>, crashes to build/fuzz/findings/; the seeds in the
# repository are only read. Fails on the first target that finds a fault.
#   tools/run-fuzzers.sh [TARGET...]       (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=build/fuzz

# Runs per target: each takes well under a minute here.
declare -A RUNS=([api]=6000 [parameter_detect]=20000 [copy_convert]=30000 [scale]=5000
                 [filter]=4000 [mask]=20000)
TARGETS=${*:-"api parameter_detect copy_convert scale filter mask"}

echo "=== fuzz: configure and build with $(clang --version | head -n 1)"
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVTR_SANITIZE=address -DVTR_BUILD_FUZZ=ON -DVTR_BUILD_TESTS=OFF -DVTR_BUILD_BENCH=OFF \
  > "$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" --target fuzzers

mkdir -p "$BUILD/findings"
passed=0
for t in $TARGETS; do
  [ -n "${RUNS[$t]:-}" ] || { echo "unknown fuzz target $t"; exit 2; }
  seeds=tests/fuzz/corpus/$t
  work=$BUILD/corpus/$t
  mkdir -p "$work"
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    limit=(-max_total_time="$FUZZ_SECONDS")
  else
    limit=(-runs="${RUNS[$t]}")
  fi
  echo "=== fuzz_$t: ${limit[*]} from $(find "$seeds" -type f | wc -l) seeds"
  log=$BUILD/fuzz_$t.log
  if "$BUILD/tests/fuzz/fuzz_$t" "${limit[@]}" -seed=1 -print_final_stats=1 \
       -artifact_prefix="$BUILD/findings/$t-" "$work" "$seeds" > "$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | sed 's/^/    /'
    echo "    fuzz_$t: clean"
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    echo "    fuzz_$t: FAULT FOUND (input in $BUILD/findings/)"

    exit 1
  fi
done
echo "=== fuzz: all $passed targets clean"
