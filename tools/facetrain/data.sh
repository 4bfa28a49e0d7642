#!/usr/bin/env bash
# Fetches the pinned Debian packages of packages.txt (apt-get download, not
# installed), extracts them and makes the training and measurement data
# with prepare.py, which checks every file against manifest.tsv. Installs
# python3-numpy and python3-opencv with apt-get when they are missing
# (prepare.py reads the images and runs the teacher cascades with them).
# Sourced by train.sh and measure.sh; WORK is the work folder.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
missing=""
for p in python3-numpy python3-opencv; do
  dpkg -s "$p" > /dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "=== installing with apt-get:$missing"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
mkdir -p "$WORK/debs" "$WORK/extracted"
while read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  pkg=${line%%=*}
  ver=${line#*=}
  dir="$WORK/extracted/${pkg}_${ver//:/%3a}"
  [ -d "$dir" ] && continue
  deb=$(ls "$WORK/debs/${pkg}_${ver//:/%3a}_"*.deb 2> /dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    echo "=== apt-get download $pkg=$ver"
    (cd "$WORK/debs" && apt-get download "$pkg=$ver")
    deb=$(ls "$WORK/debs/${pkg}_${ver//:/%3a}_"*.deb | head -n 1)
  fi
  dpkg-deb -x "$deb" "$dir.part"
  mv "$dir.part" "$dir"
done < tools/facetrain/packages.txt
if [ ! -f "$WORK/data/.done" ]; then
  echo "=== preparing the data in $WORK/data"
  /usr/bin/python3 tools/facetrain/prepare.py "$WORK/extracted" "$WORK/data" 2>&1 |
    grep -v 'libpng warning' || true
  [ -f "$WORK/data/measure/labels.tsv" ] || { echo "prepare.py failed"; exit 1; }
  touch "$WORK/data/.done"
fi
