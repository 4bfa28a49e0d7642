#!/usr/bin/env bash
# Installs, with apt-get on Debian 12, what the build needs.
#   install-build-deps.sh [all]  everything the build and every test stage
#     need: CMake, Ninja and g++ with Debian's GoogleTest sources, libpng (the
#     demo tool); the ARMv7-A cross compiler and binutils with qemu-user for
#     the arm stage; clang with its sanitizer and libFuzzer runtimes and llvm
#     (symbolized reports) for the fuzz stage; pkg-config for the install
#     stage.
#   install-build-deps.sh demo   only what the library and the demo tool need.
#   install-build-deps.sh --training  only what the face detector's training
#     (tools/facetrain/train.sh, measure.sh) adds: python3-numpy and
#     python3-opencv, which read the packaged images and run the teacher
#     cascades. CI never trains: the trained tables are committed.
# Only packages not installed yet are installed. Uses sudo unless root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi
case "${1:-all}" in
  all) PACKAGES=(cmake ninja-build g++ googletest libpng-dev pkg-config
                 g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
                 clang libclang-rt-14-dev llvm) ;;
  demo) PACKAGES=(cmake ninja-build g++ libpng-dev) ;;
  --training) PACKAGES=(python3-numpy python3-opencv) ;;
  *) echo "usage: $0 [all|demo|--training]" >&2; exit 2 ;;
esac
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "=== already installed: ${PACKAGES[*]}"
  exit 0
fi
echo "=== installing: ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
