#!/usr/bin/env bash
# Profiles the printer application under many printers at once: a server of
# its own with N printers (file devices in a scratch folder), one client per
# printer sending one-label PWG jobs for SECONDS (bench/app_profile_load.cpp), and
# perf recording the server meanwhile when PERF=1.
#
#   bench/app-profile.sh [BUILD_DIR] [PRINTERS] [SECONDS]
#
# KEEP_CONNECTIONS=1 has each client send all its jobs on one connection.
#
# Prints app-load's line (jobs/s, Get-Printer-Attributes median and worst),
# the server's CPU time, with THREADS=1 its busiest threads (from /proc), and with PERF=1
# perf's top symbols.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
printers=${2:-32}
seconds=${3:-10}
app=$build/kq212-printer-app

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && cp "$work/server.out" "$KEEP"; rm -rf "$work"
}
trap cleanup EXIT

"$build/app-pwggen" "$work/label.pwg" 1 5080 2540 203
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
state=$work/state
"$app" server -o state-directory="$state" -o server-port="$port" -o listen-hostname=127.0.0.1 \
  -o log-level=warn -o file-device-folders="$work" > "$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.05
done
for p in $(seq 0 $((printers - 1))); do
  mkdir -p "$work/out/p$p"
  "$app" add -o state-directory="$state" -d "p$p" -v "${DEVICE:-file://$work/out/p$p}" -m kq212_203dpi > /dev/null
done

echo "server pid $server" >&2
ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
before=$(ticks)
if [ "${PERF:-0}" = 1 ]; then
  perf record -F 299 --call-graph dwarf,16384 -o "${PERF_DATA:-$work/perf.data}" -p "$server" -- sleep "$seconds" 2> /dev/null &
  perf=$!
fi
# Each thread's CPU ticks (user + system) in the server now: "TID TICKS".
thread_ticks() {
  local task
  for task in /proc/"$server"/task/*; do
    awk -v t="${task##*/}" '{ print t, $14 + $15 }' "$task/stat" 2> /dev/null || true
  done
}
if [ "${THREADS:-0}" = 1 ]; then
  # The busiest threads of the server over two seconds halfway through, read
  # from each thread's own /proc entry: top -H showed the accepting thread at
  # 100 % of a core where its own entry gave 9-29 %.
  (sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 - 1 }')"
   thread_ticks > "$work/ticks.0"; sleep 2; thread_ticks > "$work/ticks.1"
   awk -v main="$server" -v hz="$(getconf CLK_TCK)" 'NR == FNR { t0[$1] = $2; next }
     $1 in t0 { printf "thread %s%s: %.0f %% of a core\n", $1, $1 == main ? " (accepts connections)" : "",
                ($2 - t0[$1]) * 100 / hz / 2 }' "$work/ticks.0" "$work/ticks.1" |
     sort -t: -k2 -rn | head -6) &
  threads=$!
fi
"$build/app-profile-load" "$port" p "$printers" "$seconds" "$work/label.pwg" ${KEEP_CONNECTIONS:+keep}
[ "${THREADS:-0}" = 1 ] && wait "$threads"
[ "${PERF:-0}" = 1 ] && wait "$perf"
after=$(ticks)
awk -v t=$((after - before)) -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "server CPU: %.2f cores busy on average\n", t / hz / s }'
if [ "${PERF:-0}" = 1 ]; then
  perf report -i "${PERF_DATA:-$work/perf.data}" --no-children --sort symbol --stdio 2> /dev/null |
    grep -E '^ +[0-9]' | head -25
fi
