#!/usr/bin/env bash
# Times the filter side by side with the cost floor of line-by-line raster
# reading and with CUPS's own label filter, on four inputs, and measures its
# peak memory.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]
#
# (a) rastertokq212; (b) raster-floor: cupsRasterOpen + cupsRasterReadPixels
# and nothing else; (c) CUPS's rastertolabel with a ZPL PPD; (d) cat. Each
# round runs every command of an input in turn; medians of wall time are
# compared. Inputs and targets (a/b, a/c, a/d):
#   file        300 labels 4x6 in at 203 dpi, uncompressed, on standard input
#               from the file: a/b <= 0.15, a/d <= 2.0 (cat FILE > /dev/null)
#   pipe        the same through cat FILE | ...: a/b <= 0.30, a/c <= 0.25
#   compressed  the same, written compressed: a/b <= 1.15, a/c <= 0.5
#   300dpi      300 labels of 1200 bytes x 1800 lines, uncompressed: a/b <= 0.20
# Peak memory of (a): under 16 MiB for the 300-label job, under 48 MiB for one
# genuine 268 MB page (8192 x 32768). Exits non-zero when a target is missed.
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
gen=$build/rastergen
"$gen" --pages 300 --width-bytes 812 --height 1218 --dpi 203 --pattern label "$work/file.ras"
"$gen" --pages 300 --width-bytes 812 --height 1218 --dpi 203 --pattern label --compressed "$work/compressed.ras"
"$gen" --pages 300 --width-bytes 1200 --height 1800 --dpi 300 --pattern label "$work/300dpi.ras"
"$gen" --pages 1 --width-bytes 8192 --height 32768 --dpi 203 --pattern label "$work/big-page.ras"
for f in file compressed 300dpi big-page; do
  printf '  %-11s %6d MiB\n' "$f" $(( $(stat -c %s "$work/$f.ras") / 1048576 ))
done

export PPD=$here/zpl-label.ppd  # rastertolabel needs a PPD; ours reads its attributes too
filter="$build/rastertokq212 1 bench bench 1 ''"
floor="$build/raster-floor"
label="$rastertolabel 1 bench bench 1 ''"

# Wall time in microseconds of one shell command line; its output is discarded.
run_us() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times each named command line of an input over the rounds, in turn, after
# one warm-up round; leaves the medians in $work/median.NAME.
measure() {
  local names=("$@") name
  for name in "${names[@]}"; do run_us "${cmd[$name]}" > /dev/null; : > "$work/times.$name"; done
  for _ in $(seq "$rounds"); do
    for name in "${names[@]}"; do run_us "${cmd[$name]}" >> "$work/times.$name"; done
  done
  for name in "${names[@]}"; do median < "$work/times.$name" > "$work/median.$name"; done
}

declare -A cmd
failed=0
# Prints one ratio and its target, and notes a miss.
ratio() {
  local label=$1 a=$2 b=$3 target=$4
  awk -v l="$label" -v a="$(cat "$work/median.$a")" -v b="$(cat "$work/median.$b")" -v t="$target" \
    'BEGIN { r = a / b; printf "  %-34s %6.3f  (target <= %s)%s\n", l, r, t, r <= t ? "" : "  MISSED"; exit !(r <= t) }' \
    || failed=1
}

echo "median wall time over $rounds rounds:"
cmd=([a]="$filter < $work/file.ras" [b]="$floor < $work/file.ras" [d]="cat $work/file.ras")
measure a b d
echo "file:"
ratio "filter / floor" a b 0.15
ratio "filter / cat" a d 2.0

cmd=([a]="cat $work/file.ras | $filter" [b]="cat $work/file.ras | $floor" [c]="cat $work/file.ras | $label")
measure a b c
echo "pipe:"
ratio "filter / floor" a b 0.30
ratio "filter / rastertolabel" a c 0.25

cmd=([a]="$filter < $work/compressed.ras" [b]="$floor < $work/compressed.ras" [c]="$label < $work/compressed.ras")
measure a b c
echo "compressed:"
ratio "filter / floor" a b 1.15
ratio "filter / rastertolabel" a c 0.5

cmd=([a]="$filter < $work/300dpi.ras" [b]="$floor < $work/300dpi.ras")
measure a b
echo "300dpi:"
ratio "filter / floor" a b 0.20

# Peak resident memory in KiB of the filter on one input.
peak() { /usr/bin/time -f %M bash -c "exec $filter < $1 > /dev/null 2> /dev/null" 2>&1 | tail -n 1; }
echo "peak memory of the filter:"
for input in file big-page; do
  limit=$([ "$input" = file ] && echo 16 || echo 48)
  kib=$(peak "$work/$input.ras")
  awk -v i="$input" -v k="$kib" -v l="$limit" \
    'BEGIN { printf "  %-34s %6.1f MiB  (target < %d MiB)%s\n", i, k / 1024, l, k < l * 1024 ? "" : "  MISSED"; exit !(k < l * 1024) }' \
    || failed=1
done
exit "$failed"
