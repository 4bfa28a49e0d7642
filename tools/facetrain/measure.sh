#!/usr/bin/env bash
# Measures the face detector with its built-in cascades as the alternative
# engine runs it (mode 2, scale 16, 5 faces) on the held-out sets (packaged
# photos with faces, held-out crops pasted into held-out face-free photos at
# three sizes, upright and turned a quarter turn either way, and face-free
# photos), beside the teacher cascade on the same images and the figures
# recorded when the cascades were trained.
#
#   bash tools/facetrain/measure.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
WORK=${WORK:-build/facetrain}
source tools/facetrain/data.sh
[ -f build/host/build.ninja ] ||
  cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/host --target fd_measure > /dev/null
echo "=== the detector (found of labelled faces, boxes that match no face)"
build/host/tools/facetrain/fd_measure "$WORK/data/measure"
echo "=== the teacher (opencv-data's haarcascade_frontalface_alt2, upright faces only)"
/usr/bin/python3 tools/facetrain/measure_teacher.py "$WORK/extracted" "$WORK/data/measure"
echo "=== recorded when the cascades were trained (tools/facetrain/figures.txt)"
cat tools/facetrain/figures.txt
