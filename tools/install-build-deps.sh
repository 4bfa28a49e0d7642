#!/usr/bin/env bash
# Installs, with apt-get on Debian 12, what the build needs.
#   install-build-deps.sh [all]  everything the build and every test stage
#     need: CMake, Ninja and g++ with Debian's GoogleTest sources, libpng (the
#     demo tool); the ARMv7-A cross compiler and binutils with qemu-user for
#     the arm stage; clang with its sanitizer and libFuzzer runtimes and llvm
#     (symbolized reports) for the fuzz stage; pkg-config for the install
#     stage.
#   install-build-deps.sh demo   only what the library and the demo tool need.
# Only packages not installed yet are installed. Uses sudo unless root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi
case "${1:-all}" in
  all) PACKAGES=(cmake ninja-build g++ googletest libpng-dev pkg-config
                 g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
                 clang libclang-rt-14-dev llvm) ;;
  demo) PACKAGES=(cmake ninja-build g++ libpng-dev) ;;
  *) echo "usage: $0 [all|demo]" >&2; exit 2 ;;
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
