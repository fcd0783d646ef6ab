#!/usr/bin/env bash
# Sets everything up, builds, and runs the filter on the bundled 4x6 in
# sample label the way CUPS would, showing the commands it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -B build -S . > /dev/null
cmake --build build -j "$(nproc)" --target rastertokq212 kq212-preview

echo "+ build/rastertokq212 1 demo sample 1 'PageSize=w288h432 Darkness=8 MediaTracking=1' samples/label-4x6.ras"
build/rastertokq212 1 demo sample 1 "PageSize=w288h432 Darkness=8 MediaTracking=1" \
  samples/label-4x6.ras > build/sample.kq212
echo "Commands written to build/sample.kq212 ($(stat -c %s build/sample.kq212) bytes):"
# Text commands as they are; the BITMAP's binary rows summarised.
perl -0777 -ne '
  while (length) {
    if (s/^BITMAP (-?\d+),(-?\d+),(\d+),(\d+),1,//) {
      my $data = substr($_, 0, $3 * $4, "");
      my $white = unpack("%32b*", $data);
      printf "BITMAP %d,%d,%d,%d,1,<%d bytes: %d x %d dots, %.1f%% black>\n",
        $1, $2, $3, $4, length $data, 8 * $3, $4, 100 * (1 - $white / (8 * length $data));
      s/^\r\n//;
    } elsif (s/^([^\r\n]*)\r\n//) { print "$1\n" }
    else { printf "<%d trailing bytes>\n", length; last }
  }' build/sample.kq212
echo
echo "+ build/kq212-preview -o build/sample build/sample.kq212"
build/kq212-preview -o build/sample build/sample.kq212
