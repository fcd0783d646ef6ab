#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS. Any crash, sanitizer report, leak, timeout (one input over 10 s) or
# out-of-memory (over 512 MiB) fails the run; the input that failed is copied
# into fuzz/regressions/<target>/, where the test suite replays it from then on.
#
#   fuzz/run.sh [SECONDS] [BUILD_DIR]        (default 60 s, build-fuzz)
#
# Prints one line per target: executions, run time, corpus size; the same
# lines go to BUILD_DIR/fuzz-summary.txt for the robustness report.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}

CXX=${CXX:-clang++} cmake -B "$build" -S "$root" -DKQ212_FUZZ=ON -DKQ212_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j "$(nproc)" --target raster-fuzzer settings-fuzzer preview-fuzzer app_driver-fuzzer app_image-fuzzer \
  pdf-fuzzer > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
summary=$build/fuzz-summary.txt
: > "$summary"
status=0

for target in raster settings preview app_driver app_image pdf; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  log=$work/$target/log
  set +e
  started=$(date +%s.%N)
  # A small quarantine: freed page buffers would otherwise stay resident
  # across inputs and count against the process's 512 MiB.
  # Allocations over 500 MiB fail, as on a machine that refuses them: libcups
  # sizes its line buffer from a header's claim (up to 4 GiB) before checking
  # the header, and under ASan even an untouched buffer costs 1/8 of its size
  # in shadow memory. libcups then rejects the header, as it does in a real
  # run under a low address-space limit.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32:max_allocation_size_mb=500 \
  LSAN_OPTIONS=suppressions=$here/lsan-libcups.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target-fuzzer" "$work/$target/corpus" "$here/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=512 \
      -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" > "$log" 2>&1
  result=$?
  ended=$(date +%s.%N)
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{ print $2 }' | tail -n 1 || true)
  took=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.0f", b - a }')
  peak=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | awk '{ print $2 }' | tail -n 1 || true)
  corpus=$(find "$work/$target/corpus" "$here/corpus/$target" -type f | wc -l)
  line="$target: ${runs:-0} executions in $took s, peak ${peak:-?} MiB, corpus $corpus inputs, exit $result"
  echo "$line" | tee -a "$summary"
  failed=$(find "$work/$target/artifacts" -type f | wc -l)
  if [ "$result" -ne 0 ] || [ "$failed" -ne 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$log" | head -n 20 >&2 || tail -n 30 "$log" >&2
    for input in "$work/$target/artifacts"/*; do
      [ -f "$input" ] || continue
      cp "$input" "$here/regressions/$target/"
      echo "saved $(basename "$input") to fuzz/regressions/$target/: add it to the commit" >&2
    done
  fi
done
exit $status
