#!/usr/bin/env bash
# Fetches the pinned Debian packages of packages.txt (apt-get download, not
# installed), extracts them and makes the training and measurement data
# with prepare.py, which checks every file against manifest.tsv. Installs
# python3-numpy and python3-opencv (tools/install-build-deps.sh --training)
# when they are missing: prepare.py reads the images and runs the teacher
# cascades with them. Sourced by train.sh and measure.sh; WORK is the work
# folder.
set -euo pipefail
for p in python3-numpy python3-opencv; do
  if ! dpkg -s "$p" > /dev/null 2>&1; then
    bash tools/install-build-deps.sh --training
    break
  fi
done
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
# The data is made again whenever the script, labels or manifest change.
stamp=$(cat tools/facetrain/prepare.py tools/facetrain/labels.tsv tools/facetrain/manifest.tsv |
        sha256sum | cut -d' ' -f1)
if [ "$(cat "$WORK/data/.done" 2> /dev/null || true)" != "$stamp" ]; then
  echo "=== preparing the data in $WORK/data"
  rm -rf "$WORK/data"
  /usr/bin/python3 tools/facetrain/prepare.py "$WORK/extracted" "$WORK/data" 2>&1 |
    grep -v 'libpng warning' || true
  [ -f "$WORK/data/measure/labels.tsv" ] || { echo "prepare.py failed"; exit 1; }
  echo "$stamp" > "$WORK/data/.done"
fi
