#!/usr/bin/env bash
# Times the filter side by side with a plain copy of its input (cat) and with
# CUPS's own label filter, rastertolabel, on four inputs, and measures its
# peak memory.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]
#
# Inputs (written by rastergen):
#   file        300 labels 4x6 in at 203 dpi, uncompressed, given as the print file
#   pipe        the same raster read from a pipe: cat FILE | ...
#   compressed  the same labels written compressed, given as the print file
#   300dpi      300 labels of 1200 bytes x 1800 lines, uncompressed, the print file
# Every command writes to /dev/null. Each round runs every command of an
# input once, in turn (each round starting one command further on), after a
# warm-up round. A ratio is the median over the rounds of the ratio of the
# two commands' wall times in the same round: the machine's pace drifts
# (other work, clock speed), and commands run next to each other see the
# same pace. Targets:
#   file, 300dpi  filter FILE / cat FILE              <= 2.5
#   pipe          cat FILE | filter / cat FILE | cat  <= 1.0
#   every input   filter / rastertolabel, given the input the same way  <= 0.5
# Peak memory of the filter: under 16 MiB for the 300-label job, under 48 MiB
# for one genuine 268 MB page (8192 x 32768). Exits non-zero when a target is
# missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-11}
rastertolabel=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/filter/rastertolabel

for tool in "$build/rastertokq212" "$build/rastergen" "$rastertolabel" /usr/bin/time; do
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
label="$rastertolabel 1 bench bench 1 ''"

# Wall time in microseconds of one command line, run by this shell (so no
# shell start-up is timed); its output is discarded. A command that fails
# stops the benchmark.
run_us() {
  local start=$EPOCHREALTIME end
  eval "$1" > /dev/null 2>&1 || { echo "bench: failed: $1" >&2; exit 1; }
  end=$EPOCHREALTIME
  echo $(( ${end/./} - ${start/./} ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A cmd
# Times the named command lines of cmd over the rounds, interleaved, after
# one warm-up round; leaves the times of the rounds in $work/times.NAME, a
# line per round, and prints their medians.
measure() {
  local input=$1 names=("${@:2}") name i r n=$(( $# - 1 ))
  for name in "${names[@]}"; do run_us "${cmd[$name]}" > /dev/null; : > "$work/times.$name"; done
  for r in $(seq 0 $(( rounds - 1 ))); do
    for i in $(seq 0 $(( n - 1 ))); do
      name=${names[$(( (r + i) % n ))]}
      run_us "${cmd[$name]}" >> "$work/times.$name"
    done
  done
  printf '  %-11s' "$input"
  for name in "${names[@]}"; do
    printf '  %s %.1f ms' "$name" "$(median < "$work/times.$name" | awk '{ print $1 / 1000 }')"
  done
  echo
}

failed=0
results=
# Notes the median of the rounds' ratios of two commands, with its target,
# for the summary; a miss fails the run.
ratio() {
  local input=$1 a=$2 b=$3 target=$4 r line
  r=$(paste "$work/times.$a" "$work/times.$b" | awk '{ print $1 / $2 }' | median)
  line=$(awk -v i="$input" -v r="$r" -v t="$target" -v l="$a / $b" \
    'BEGIN { printf "  %-11s %-28s %6.3f  (target <= %s)%s", i, l, r, t, r <= t ? "  met" : "  MISSED" }')
  results+="$line"$'\n'
  [[ $line == *MISSED ]] && failed=1
  return 0
}

echo "median wall time of $rounds interleaved rounds:"
cmd=([filter]="$filter $work/file.ras" [cat]="cat $work/file.ras" [rastertolabel]="$label $work/file.ras")
measure file filter cat rastertolabel
ratio file filter cat 2.5
ratio file filter rastertolabel 0.5

cmd=([filter]="cat $work/file.ras | $filter" [cat]="cat $work/file.ras | cat"
     [rastertolabel]="cat $work/file.ras | $label")
measure pipe filter cat rastertolabel
ratio pipe filter cat 1.0
ratio pipe filter rastertolabel 0.5

cmd=([filter]="$filter $work/compressed.ras" [rastertolabel]="$label $work/compressed.ras")
measure compressed filter rastertolabel
ratio compressed filter rastertolabel 0.5

cmd=([filter]="$filter $work/300dpi.ras" [cat]="cat $work/300dpi.ras" [rastertolabel]="$label $work/300dpi.ras")
measure 300dpi filter cat rastertolabel
ratio 300dpi filter cat 2.5
ratio 300dpi filter rastertolabel 0.5

echo "median of the rounds' ratios:"
printf '%s' "$results"

# Peak resident memory in KiB of the filter on one input.
peak() { /usr/bin/time -f %M bash -c "exec $filter $1 > /dev/null 2> /dev/null" 2>&1 | tail -n 1; }
echo "peak memory of the filter:"
for input in file big-page; do
  limit=$([ "$input" = file ] && echo 16 || echo 48)
  kib=$(peak "$work/$input.ras")
  awk -v i="$input" -v k="$kib" -v l="$limit" \
    'BEGIN { printf "  %-11s %6.1f MiB  (target < %d MiB)%s\n", i, k / 1024, l, k < l * 1024 ? "  met" : "  MISSED"; exit !(k < l * 1024) }' \
    || failed=1
done
exit "$failed"
