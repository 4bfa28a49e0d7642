#!/usr/bin/env bash
# Trains the face detector's built-in cascades and writes
# src/facedetect/cascade_data.cc, then measures the detector with them and
# records the figures in tools/facetrain/figures.txt. With --check it trains
# again and only compares the result with the committed file.
#
#   bash tools/facetrain/train.sh [--check]
#
# WORK (default build/facetrain) holds the packages and the data; THREADS
# (default 8) the trainer's threads, which do not change its result. About
# ten minutes with 8 threads.
set -euo pipefail
cd "$(dirname "$0")/../.."
WORK=${WORK:-build/facetrain}
THREADS=${THREADS:-8}
SEED=26
source tools/facetrain/data.sh
[ -f build/host/build.ninja ] ||
  cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/host --target fd_train
sha=$(sha256sum tools/facetrain/manifest.tsv | cut -d' ' -f1)
train=(build/host/tools/facetrain/fd_train --data "$WORK/data" --manifest-sha "$sha"
       --seed "$SEED" --threads "$THREADS")
if [ "${1:-}" = "--check" ]; then
  "${train[@]}" --check src/facedetect/cascade_data.cc
  exit
fi
"${train[@]}" --out src/facedetect/cascade_data.cc
cmake --build build/host --target fd_measure
build/host/tools/facetrain/fd_measure "$WORK/data/measure" | tee tools/facetrain/figures.txt
