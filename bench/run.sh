#!/usr/bin/env bash
# Times the filter against the cost floor of line-by-line raster reading and
# against CUPS's own label filter, on the same 300-page 4x6 in 203 dpi raster.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]
#
# (a) rastertokq212, (b) raster-floor: cupsRasterOpen + cupsRasterReadPixels
# and nothing else, (c) CUPS's rastertolabel with a ZPL PPD. Each round runs
# a, b and c in turn on the uncompressed raster fed on standard input (the
# raster libcups writes by default); the medians of wall time are compared.
# Targets: a/b <= 0.30, a/c <= 0.25, peak memory of a under 16 MiB.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-9}
rastertolabel=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/filter/rastertolabel

for tool in "$build/rastertokq212" "$build/raster-floor" "$build/rastergen" "$rastertolabel" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench: missing $tool (build the project; install cups and time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raster=$work/labels.ras
"$build/rastergen" --pages 300 --width-bytes 812 --height 1218 --dpi 203 --pattern label "$raster"
echo "raster: 300 pages of 812 x 1218 gray bytes, $(( $(stat -c %s "$raster") / 1048576 )) MiB, uncompressed"

# Wall time of one run in microseconds; output and messages are discarded.
run_us() {
  local start end
  start=$(date +%s%N)
  "$@" < "$raster" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

export PPD=$here/zpl-label.ppd  # rastertolabel needs a PPD; ours reads its attributes too
filter=("$build/rastertokq212" 1 bench bench 1 "")
floor=("$build/raster-floor")
label=("$rastertolabel" 1 bench bench 1 "")

# One warm-up round so that the raster is in the page cache for all three.
run_us "${filter[@]}" > /dev/null; run_us "${floor[@]}" > /dev/null; run_us "${label[@]}" > /dev/null

: > "$work/a"; : > "$work/b"; : > "$work/c"
for _ in $(seq "$rounds"); do
  run_us "${filter[@]}" >> "$work/a"
  run_us "${floor[@]}" >> "$work/b"
  run_us "${label[@]}" >> "$work/c"
done

a=$(median < "$work/a"); b=$(median < "$work/b"); c=$(median < "$work/c")
peak_kib=$(/usr/bin/time -f %M "${filter[@]}" < "$raster" 2>&1 >/dev/null | tail -n 1)

awk -v a="$a" -v b="$b" -v c="$c" -v rounds="$rounds" -v peak="$peak_kib" 'BEGIN {
  printf "median wall time over %d rounds:\n", rounds
  printf "  (a) rastertokq212   %8.1f ms\n", a / 1000
  printf "  (b) raster-floor    %8.1f ms\n", b / 1000
  printf "  (c) rastertolabel   %8.1f ms\n", c / 1000
  printf "a/b = %.3f  (target <= 0.30)\n", a / b
  printf "a/c = %.3f  (target <= 0.25)\n", a / c
  printf "peak memory of (a) = %.1f MiB  (target < 16 MiB)\n", peak / 1024
  exit !(a / b <= 0.30 && a / c <= 0.25 && peak < 16 * 1024)
}'
