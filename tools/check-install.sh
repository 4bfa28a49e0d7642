#!/usr/bin/env bash
# Installs a host build into a temporary prefix and uses it as a camera
# build would: checks the installed library's dynamic section and exports,
# builds tools/consumer (version, a small fusion) against the CMake package,
# with pkg-config and through add_subdirectory, runs each program, compiles
# the installed header alone as C99 and as C++, and runs the installed demo
# tool on its built-in sample.
# An installed prefix is off the loader's path, so those programs run with
# LD_LIBRARY_PATH naming its library directory.
# Usage: tools/check-install.sh [BUILD_DIR]  (default build/host, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=$(realpath "${1:-build/host}")
JOBS=${JOBS:-$(nproc)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vtr-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
LOG=$WORK/log

fail() { echo "check-install: $*" >&2; [ -f "$LOG" ] && cat "$LOG" >&2; exit 1; }
step() { echo "--- $*"; }

step "cmake --install ${BUILD#"$SRC"/} --prefix $PREFIX"
cmake --install "$BUILD" --prefix "$PREFIX" > "$LOG" || fail "install failed"
while read -r f; do
  case "$f" in "$PREFIX"/*) ;; *) fail "installed outside the prefix: $f" ;; esac
done < "$BUILD/install_manifest.txt"
(cd "$PREFIX" && find . -type f -o -type l | sort | sed 's|^\./|    |')
LIBDIR=$(dirname "$(find "$PREFIX" -name 'libvantrel_hdr.so' | head -n 1)")
[ -n "$LIBDIR" ] && [ -f "$LIBDIR/libcorvex.so" ] || fail "library or libcorvex.so not installed"
VERSION=$(grep -m1 '^project(vantrel_hdr VERSION' CMakeLists.txt | sed 's/.*VERSION \([0-9.]*\).*/\1/')

step "readelf -d on the installed library"
LIB=$(realpath "$LIBDIR/libvantrel_hdr.so")
[ "$(basename "$LIB")" = "libvantrel_hdr.so.$VERSION" ] || fail "installed file is $LIB"
readelf -d "$LIB" | grep -E '\((SONAME|NEEDED|RUNPATH|RPATH)\)' | sed 's/^ */    /'
readelf -d "$LIB" | grep -q "Library soname: \[libvantrel_hdr.so.${VERSION%%.*}\]" || fail "SONAME"
if readelf -d "$LIB" | grep -qE '\((RUNPATH|RPATH)\)'; then fail "installed library keeps a run path"; fi
cmake -DNM=nm -DREADELF=readelf -DLIB="$LIB" -P tests/check_exports.cmake
cmake -DNM=nm -DLIB="$LIB" -P tests/engine/check_api_symbols.cmake
echo "    SONAME libvantrel_hdr.so.${VERSION%%.*}, NEEDED libcorvex.so, only VTR_HDR_ exported"

step "installed header alone as C99 and as C++"
echo '#include <vantrel_hdr.h>' > "$WORK/h.c"
cc -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$PREFIX/include" "$WORK/h.c" ||
  fail "header is not C99"
# The frame set's flexible array member is a C99 feature that C++ compilers
# take as an extension, so the C++ check is without -pedantic.
for std in c++11 c++20; do
  c++ -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$PREFIX/include" -x c++ "$WORK/h.c" ||
    fail "header is not $std"
done

run_consumer() {  # name library-path program
  LD_LIBRARY_PATH=$2 "$3" > "$WORK/$1.out" || fail "$1 consumer failed"
  sed 's/^/    /' "$WORK/$1.out"
  grep -q "^vantrel_hdr $VERSION " "$WORK/$1.out" || fail "$1 consumer reports another version"
}

step "consumer through find_package(vantrel_hdr CONFIG)"
cmake -S tools/consumer -B "$WORK/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" > "$LOG" 2>&1 ||
  fail "configure failed"
grep -q "vantrel_hdr package version $VERSION" "$LOG" || fail "package version"
cmake --build "$WORK/cmake" > "$LOG" 2>&1 || fail "build failed"
run_consumer find_package "$LIBDIR" "$WORK/cmake/consumer"

step "consumer through pkg-config"
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
[ "$(pkg-config --modversion vantrel_hdr)" = "$VERSION" ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror tools/consumer/main.c \
  $(pkg-config --cflags --libs vantrel_hdr) -o "$WORK/pc_consumer" || fail "pkg-config build failed"
run_consumer pkg-config "$LIBDIR" "$WORK/pc_consumer"

step "installed demo tool fuses the built-in sample"
[ -x "$PREFIX/bin/vtr_fuse" ] || fail "bin/vtr_fuse not installed"
"$PREFIX/bin/vtr_fuse" --sample -o "$WORK/fused" > "$WORK/fuse.out" || fail "vtr_fuse --sample failed"
sed 's/^/    /' "$WORK/fuse.out"
[ -s "$WORK/fused.png" ] || fail "vtr_fuse wrote no PNG"

step "component vantrel_hdr alone leaves libcorvex.so to the platform"
cmake --install "$BUILD" --prefix "$WORK/lib_only" --component vantrel_hdr > "$LOG"
[ -z "$(find "$WORK/lib_only" -name 'libcorvex*')" ] || fail "component vantrel_hdr holds libcorvex"

step "consumer through add_subdirectory of the source tree"
cmake -S tools/consumer -B "$WORK/subdir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVTR_SOURCE_DIR="$SRC" > "$LOG" 2>&1 || fail "configure failed"
cmake --build "$WORK/subdir" -j "$JOBS" > "$LOG" 2>&1 || fail "build failed"
# The build tree's libraries carry their run paths: no library path here.
run_consumer add_subdirectory "" "$WORK/subdir/consumer"
echo "--- install and consumers: ok"
