#!/usr/bin/env bash
# Installs, with apt-get on Debian 12, everything the build and every test
# stage need: CMake, Ninja and g++ with Debian's GoogleTest sources; the
# ARMv7-A cross compiler and binutils with qemu-user for the arm stage; clang
# with its sanitizer and libFuzzer runtimes and llvm (symbolized reports) for
# the fuzz stage; pkg-config for the install stage. Uses sudo unless root.
#
# With --training it installs instead only what the face detector's training
# (tools/facetrain/train.sh, measure.sh) adds: python3-numpy and
# python3-opencv, which read the packaged images and run the teacher cascades.
# CI never trains: the trained tables are committed.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi
if [ "${1:-}" = "--training" ]; then
  PACKAGES=(python3-numpy python3-opencv)
else
  PACKAGES=(cmake ninja-build g++ googletest pkg-config
            g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
            clang libclang-rt-14-dev llvm)
fi
echo "=== installing: ${PACKAGES[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
