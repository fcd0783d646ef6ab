#!/usr/bin/env bash
# Regenerates the figures of docs/robustness.md: runs every fuzz target for
# SECONDS (default 60) and runs the built filter on each bad input of the
# table, recording exit status, what it wrote, wall time and peak memory.
#
#   scripts/robustness-report.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
unset PPD

cmake -B build -S . > /dev/null
cmake --build build -j "$(nproc)" --target rastertokq212 rastergen > /dev/null
fuzz/run.sh "$seconds" > /dev/null || true   # failures are in the summary and fuzz/regressions/

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter=$root/build/rastertokq212
corpus=$root/fuzz/corpus/raster

# Inputs that the corpus does not hold.
build/rastergen --pages 10000 --width-bytes 8 --height 1 --compressed "$work/10000-pages.ras"
build/rastergen --pages 1 --width-bytes 24 --height 6 "$work/one-page.ras"
build/rastergen --pages 5 --width-bytes 812 --height 1218 "$work/five-labels.ras"
build/rastergen --pages 1 --width-bytes 8192 --height 32768 --pattern label "$work/genuine-268MB.ras"
build/rastergen --pages 1 --width-bytes 8192 --height 2 --claim-height 32000 --pattern black --compressed \
  "$work/under-ceiling.ras"
: > "$work/empty.ras"
head -c 3000 /dev/urandom > "$work/random.bin"
{ printf '*PPD-Adobe: "4.3"\n*ModelName: "KQ212"\n*NickName: "KQ212"\n'
  for _ in $(seq 110000); do printf '*%% %096d\n' 0; done
  printf '*DefaultDarkness: 12\n'; } > "$work/10MiB.ppd"
mkdir "$work/ppd-dir"
long=$(awk 'BEGIN { s = "Darkness=3"; for (i = 0; length(s) < 131000; i++) s = s " Opt" i "=vvvvvvvvvvvvvvvvvvvv"; print s }')

# One table row: runs the filter in a fresh folder and describes the result.
# OUTPUT is where standard output goes: a file (default), full (/dev/full)
# or closed.
row() {
  local what=$1 ppd=$2 options=$3 input=$4 output=${5:-file} logdir
  logdir=$(mktemp -d "$work/run.XXXXXX")
  local stats redirect=">'$logdir/out'"
  case $output in
    full) redirect=">/dev/full"; : > "$logdir/out" ;;
    closed) redirect=">&-"; : > "$logdir/out" ;;
  esac
  stats=$(cd "$logdir" && eval "env ${ppd:+PPD=$ppd} /usr/bin/time -f '%e %M' '$filter' 1 report report 1 \"\$options\" '$input' \
            $redirect 2> '$logdir/err'"; echo "$?")
  local status=${stats##*$'\n'}
  local timing; timing=$(tail -n 1 "$logdir/err")
  sed -i '$d' "$logdir/err"
  local blocks; blocks=$(grep -c -a '^PRINT 1,' "$logdir/out" || true)
  local err; err=$( (grep -v '^PAGE:' "$logdir/err" || true) | head -n 1)
  local pages; pages=$(grep -c '^PAGE:' "$logdir/err" || true)
  printf '| %s | %s | %s blocks, %s bytes | %s PAGE lines%s | %.2f s | %.1f MiB |\n' \
    "$what" "$status" "$blocks" "$(stat -c %s "$logdir/out")" "$pages" "${err:+; \`$err\`}" \
    "${timing% *}" "$(awk -v k="${timing#* }" 'BEGIN { print k / 1024 }')"
}

{
  echo "<!-- figures:begin (scripts/robustness-report.sh $seconds, $(date -u +%Y-%m-%d)) -->"
  echo
  echo "Fuzzing, $seconds s per target (clang $(clang++ --version | head -n 1 | grep -o "[0-9][0-9.]*" | head -n 1), ASan + UBSan, 512 MiB, 10 s per input):"
  echo
  echo '```'
  cat build-fuzz/fuzz-summary.txt
  echo '```'
  echo
  echo "The filter (release build) on each bad input:"
  echo
  echo "| input | exit | standard output | standard error | wall | peak memory |"
  echo "|---|---|---|---|---|---|"
  row "header claiming 65536 x 65536 ($(stat -c %s "$corpus/enormous-page.ras") bytes)" "" "" "$corpus/enormous-page.ras"
  row "header claiming 8192 x 32000, 2 black rows sent ($(stat -c %s "$work/under-ceiling.ras") bytes)" "" "" "$work/under-ceiling.ras"
  for f in fuzz/regressions/raster/oom-*; do
    row "fuzzer input $(basename "$f" | cut -c1-12): header with a line length libcups allocates untouched" "" "" "$root/$f"
  done
  row "a genuine page of 8192 x 32768 (268 MB)" "" "" "$work/genuine-268MB.ras"
  row "5 labels to a full disk (/dev/full)" "" "" "$work/five-labels.ras" full
  row "5 labels with standard output closed" "" "" "$work/five-labels.ras" closed
  for f in "$corpus"/unsupported-*.ras; do
    row "page header of another kind: $(basename "$f" .ras | sed 's/^unsupported-//')" "" "" "$f"
  done
  row "cut in the middle of a header" "" "" "$corpus/cut-in-header.ras"
  row "cut in the middle of a line" "" "" "$corpus/cut-in-line.ras"
  row "cut in the middle of a compressed run" "" "" "$corpus/cut-in-run.ras"
  row "cupsBytesPerLine 21 for a width of 16" "" "" "$corpus/bytes-per-line-mismatch.ras"
  row "zero height after a good page" "" "" "$corpus/zero-height.ras"
  row "10,000 pages of 1 line" "" "" "$work/10000-pages.ras"
  row "empty input" "" "" "$work/empty.ras"
  row "3000 random bytes" "" "" "$work/random.bin"
  row "option string of ${#long} bytes" "" "$long" "$work/one-page.ras"
  row "PPD of $(( $(stat -c %s "$work/10MiB.ppd") / 1048576 )) MiB" "$work/10MiB.ppd" "" "$work/one-page.ras"
  row "PPD missing" "$work/missing.ppd" "" "$work/one-page.ras"
  row "PPD a directory" "$work/ppd-dir" "" "$work/one-page.ras"
  row "print file missing" "" "" "$work/missing.ras"
  echo
  echo "<!-- figures:end -->"
} > "$work/figures.md"

awk -v figures="$work/figures.md" '
  /<!-- figures:begin/ { while ((getline line < figures) > 0) print line; skip = 1; next }
  /<!-- figures:end -->/ { skip = 0; next }
  !skip { print }' docs/robustness.md > "$work/robustness.md"
cp "$work/robustness.md" docs/robustness.md
echo "docs/robustness.md updated"
