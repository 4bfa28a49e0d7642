#!/usr/bin/env bash
# The library's main job from a fresh clone: installs what the build needs
# (tools/install-build-deps.sh demo), builds the library and the demo tool
# in build/demo (Release, no tests), which writes the sample burst (three
# exposures of one scene, a slight shift, a moving disc) as PNG photos, fuses
# those photos with vtr_fuse and prints where the fused PNG went.
# JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
bash tools/install-build-deps.sh demo
mkdir -p build
echo "=== build: library, demo tool and sample burst in build/demo"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTR_BUILD_TESTS=OFF \
  -DVTR_BUILD_BENCH=OFF > build/demo.configure.log 2>&1 || { cat build/demo.configure.log; exit 1; }
cmake --build build/demo -j "$JOBS" --target vtr_fuse vtr_sample
SAMPLE=build/demo/sample
echo "=== fuse: $SAMPLE/sample-ev-2.png, sample-ev0.png, sample-ev+2.png"
build/demo/tools/demo/vtr_fuse "$SAMPLE/sample-ev-2.png" "$SAMPLE/sample-ev0.png" \
  "$SAMPLE/sample-ev+2.png" -o build/demo/fused
echo "=== the fused frame: $PWD/build/demo/fused.png"
