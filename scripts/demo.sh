#!/usr/bin/env bash
# Sets everything up, builds, and runs the filter on the bundled 4x6 in
# sample label the way CUPS would; the label preview then decodes the
# commands it wrote and draws the label as the printer would print it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -B build -S . > /dev/null
cmake --build build -j "$(nproc)" --target rastertokq212 kq212-preview

echo "+ build/rastertokq212 1 demo sample 1 'PageSize=w288h432 Darkness=8 MediaTracking=1' samples/label-4x6.ras"
build/rastertokq212 1 demo sample 1 "PageSize=w288h432 Darkness=8 MediaTracking=1" \
  samples/label-4x6.ras > build/sample.kq212
echo "Commands written to build/sample.kq212 ($(stat -c %s build/sample.kq212) bytes)."
echo
echo "+ build/kq212-preview -o build/sample build/sample.kq212"
build/kq212-preview -o build/sample build/sample.kq212
echo "The label as the printer would print it: build/sample-1.png"
