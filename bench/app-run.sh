#!/usr/bin/env bash
# Times the printer application on a 300-label 4 x 6 in PWG raster job (203
# dpi), from submission to the last byte on its file: device, over several
# rounds, next to rastertokq212 on the same raster; and the server's peak
# memory added by the jobs (VmHWM from /proc, after the rounds, less before).
#
#   bench/app-run.sh [BUILD_DIR] [ROUNDS]
#
# Targets: the application prints at least 500 labels/s (median), and its
# peak memory grows by under 32 MiB. Exits non-zero when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-7}
app=$build/kq212-printer-app
labels=300

for tool in "$app" "$build/rastertokq212" "$build/app-pwggen"; do
  [ -x "$tool" ] || { echo "bench: missing $tool (build the project)" >&2; exit 1; }
done

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

raster=$work/labels.pwg
"$build/app-pwggen" "$raster" "$labels"
printf 'input: %d labels, 4 x 6 in at 203 dpi, %d MiB of PWG raster\n' "$labels" \
  $(( $(stat -c %s "$raster") / 1048576 ))

# The filter's bytes for the raster with the options the application uses by
# default: what the device must receive, and the filter's own timing.
options="PageSize=w288h432 Darkness=7 PrintSpeed=40 MediaTracking=1"
"$build/rastertokq212" 1 bench bench 1 "$options" "$raster" > "$work/expected.kq212" 2> /dev/null
expected=$(stat -c %s "$work/expected.kq212")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
state=$work/state
"$app" server -o state-directory="$state" -o server-port="$port" -o log-level=warn -o file-device-folders="$work" \
  > "$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.05
done
mkdir -p "$work/out"
"$app" add -o state-directory="$state" -d bench -v "file://$work/out" -m kq212_203dpi
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$server/status"; }
before=$(hwm_kib)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_us() { echo $(( $(date +%s%N) / 1000 )); }

: > "$work/app.us"
: > "$work/filter.us"
for round in $(seq 0 "$rounds"); do
  # The application: submit, then wait for the job's file to hold every byte.
  name=round$round
  start=$(now_us)
  "$app" submit -o state-directory="$state" -d bench -t "$name" "$raster" > /dev/null
  file=$work/out/$name.prn
  for _ in $(seq 60000); do
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -ge "$expected" ] && break
    sleep 0.001
  done
  end=$(now_us)
  cmp -s "$file" "$work/expected.kq212" || { echo "bench: round $round: the device's bytes differ from the filter's" >&2; exit 1; }
  rm -f "$file"
  # The filter on the same raster, to /dev/null.
  fstart=$(now_us)
  "$build/rastertokq212" 1 bench bench 1 "$options" "$raster" > /dev/null 2>&1
  fend=$(now_us)
  if [ "$round" -gt 0 ]; then  # round 0 warms caches
    echo $(( end - start )) >> "$work/app.us"
    echo $(( fend - fstart )) >> "$work/filter.us"
  fi
done
after=$(hwm_kib)

app_us=$(median < "$work/app.us")
filter_us=$(median < "$work/filter.us")
app_rate=$(awk -v n="$labels" -v us="$app_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
filter_rate=$(awk -v n="$labels" -v us="$filter_us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')
added_kib=$(( after - before ))
printf 'kq212-printer-app  median %8.3f s  %6d labels/s   (%d rounds, submission to last byte)\n' \
  "$(awk -v us="$app_us" 'BEGIN { print us / 1e6 }')" "$app_rate" "$rounds"
printf 'rastertokq212      median %8.3f s  %6d labels/s\n' \
  "$(awk -v us="$filter_us" 'BEGIN { print us / 1e6 }')" "$filter_rate"
printf 'server peak memory: %d KiB before the jobs, %d KiB after (+%d KiB)\n' "$before" "$after" "$added_kib"

status=0
if [ "$app_rate" -lt 500 ]; then
  echo "TARGET MISSED: under 500 labels/s"; status=1
fi
if [ "$added_kib" -ge $(( 32 * 1024 )) ]; then
  echo "TARGET MISSED: 32 MiB or more added per job"; status=1
fi
[ "$status" -eq 0 ] && echo "targets met: >= 500 labels/s, < 32 MiB added"
exit "$status"
