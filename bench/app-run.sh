#!/usr/bin/env bash
# Times the printer application, kq212-printer-app, as its clients use it.
#
#   bench/app-run.sh [BUILD_DIR] [ROUNDS]
#
# 1. A 300-label 4 x 6 in PWG raster job (203 dpi), from submission to the
#    last byte on its file: device, next to rastertokq212 on the same raster
#    (the device's bytes must be the filter's); and the server's peak memory
#    added by the jobs (VmHWM from /proc). Targets: at least 500 labels/s
#    (median of the rounds), under 32 MiB added.
# 2. Photos: 5 photograph-like 4 x 6 in PNGs sent at once to a private
#    cupsd (its own configuration and spool, a free port on 127.0.0.1),
#    until CUPS says every job is completed: through an `everywhere` queue
#    on the application against a queue with the KQ212 PPD (the filter, to
#    file:/dev/null). Target: everywhere / PPD <= 1.5. Needs root (cupsd
#    runs its filters as lp); skipped with a message otherwise.
# 3. History: 600 one-label jobs one after the other, a new connection each,
#    on a fresh server: jobs/s of the last hundred / the first hundred.
#    Target >= 0.85.
# 4. Printers: one client per printer sending one-label jobs back to back
#    (a new connection each) for 3 s, on 32 printers and on 8 of them:
#    jobs/s of 32 / of 8, target >= 1.6. Meanwhile Get-Printer-Attributes is
#    asked of the first printer every 50 ms on a new connection: its median
#    under the 32-printer load, target <= 60 ms.
#
# Every figure is the median over ROUNDS (default 5) rounds; in 2 and 4 each
# round runs both sides, in turn, the order changing from round to round,
# and the ratio is taken within the round. Exits non-zero when a target is
# missed, after printing every figure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-5}
app=$build/kq212-printer-app
load=$build/app-load
labels=300

for tool in "$app" "$build/rastertokq212" "$build/app-pwggen" "$load"; do
  [ -x "$tool" ] || { echo "bench: missing $tool (build the project with the tests)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"  # cupsd's filters run as lp
servers=()
cupsd=
# Stops every server this script started and removes its files.
cleanup() {
  local pid
  for pid in "${servers[@]}" $cupsd; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_us() { echo $(( $(date +%s%N) / 1000 )); }
free_port() { "$load" port; }

# Starts an application server with its state in $1; sets $port and $state
# and leaves its pid last in $servers.
start_server() {
  state=$1
  port=$(free_port)
  mkdir -p "$state"
  "$app" server -o state-directory="$state" -o server-port="$port" -o listen-hostname=127.0.0.1 \
    -o log-level=warn -o file-device-folders="$work/out" > "$state.out" 2>&1 &
  servers+=($!)
  for _ in $(seq 200); do
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && return 0
    sleep 0.05
  done
  echo "bench: the server does not start: $(cat "$state.out")" >&2
  exit 1
}

# Stops the last server started.
stop_server() {
  local pid=${servers[-1]}
  kill "$pid" && wait "$pid" 2>/dev/null || true
  unset 'servers[-1]'
}

# Adds printer $1 with a file: device of its own to the server of $state.
add_printer() {
  mkdir -p "$work/out/$1"
  "$app" add -o state-directory="$state" -d "$1" -v "file://$work/out/$1" -m kq212_203dpi > /dev/null
}

failed=0
results=
# Notes a figure with its target (OP is <= or >=) for the summary; a miss
# fails the run.
verdict() {
  local name=$1 value=$2 op=$3 target=$4 line
  line=$(awk -v n="$name" -v v="$value" -v o="$op" -v t="$target" 'BEGIN {
    ok = (o == "<=") ? v <= t : v >= t
    printf "  %-46s %8.3f  (target %s %s)  %s", n, v, o, t, ok ? "met" : "MISSED" }')
  results+="$line"$'\n'
  [[ $line == *MISSED ]] && failed=1
  return 0
}

# Notes that a round of $1 was refused by the server (what app-load said is
# in $work/load.err): the round is left out of the figures, and the run fails.
refused() {
  echo "   $1: a request failed: $(cat "$work/load.err")"
  # Who listens on the port: this script's server alone, or another too.
  command -v ss > /dev/null && ss -Hltnp "sport = :$port" | sed 's/^/   listening: /'
  results+="  $1: a request failed: $(cat "$work/load.err")"$'\n'
  failed=1
}

# --- 1. One long raster job -------------------------------------------------
raster=$work/labels.pwg
"$build/app-pwggen" "$raster" "$labels"
printf '1. %d labels, 4 x 6 in at 203 dpi, %d MiB of PWG raster\n' "$labels" \
  $(( $(stat -c %s "$raster") / 1048576 ))
# The filter's bytes for the raster with the options the application uses by
# default: what the device must receive, and the filter's own timing.
options="PageSize=w288h432 Darkness=7 PrintSpeed=40 MediaTracking=1"
"$build/rastertokq212" 1 bench bench 1 "$options" "$raster" > "$work/expected.kq212" 2> /dev/null
expected=$(stat -c %s "$work/expected.kq212")

start_server "$work/long"
add_printer bench
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/${servers[-1]}/status"; }
before=$(hwm_kib)
: > "$work/app.us"
: > "$work/filter.us"
for round in $(seq 0 "$rounds"); do
  # The application: submit, then wait for the job's file to hold every byte.
  name=round$round
  start=$(now_us)
  "$app" submit -o state-directory="$state" -d bench -t "$name" "$raster" > /dev/null
  file=$work/out/bench/$name.prn
  for _ in $(seq 60000); do
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -ge "$expected" ] && break
    sleep 0.001
  done
  end=$(now_us)
  cmp -s "$file" "$work/expected.kq212" || { echo "bench: round $round: the device's bytes differ from the filter's" >&2; exit 1; }
  rm -f "$file"
  fstart=$(now_us)
  "$build/rastertokq212" 1 bench bench 1 "$options" "$raster" > /dev/null 2>&1
  fend=$(now_us)
  if [ "$round" -gt 0 ]; then  # round 0 warms caches
    echo $(( end - start )) >> "$work/app.us"
    echo $(( fend - fstart )) >> "$work/filter.us"
  fi
done
after=$(hwm_kib)
stop_server
app_rate=$(median < "$work/app.us" | awk -v n="$labels" '{ print n / ($1 / 1e6) }')
filter_rate=$(median < "$work/filter.us" | awk -v n="$labels" '{ print n / ($1 / 1e6) }')
printf '   application %.0f labels/s, rastertokq212 %.0f labels/s; server peak %d KiB, +%d KiB\n' \
  "$app_rate" "$filter_rate" "$after" $(( after - before ))
verdict "1. labels/s of the 300-label job" "$app_rate" ">=" 500
verdict "1. MiB added to the server's peak" "$(awk -v k=$(( after - before )) 'BEGIN { print k / 1024 }')" "<=" 32

# --- 2. Photos through CUPS -------------------------------------------------
one=$work/one.pwg
"$build/app-pwggen" "$one" 1
photo=$work/photo.png
"$load" photo "$photo"

# Starts a private cupsd with an everywhere queue "everywhere" on printer
# "photo" of the application at $port, and a PPD queue "ppd".
start_cupsd() {
  local dir=$work/cups serverbin=$work/cups/serverbin f
  mkdir -p "$dir"/{etc,spool,cache,state,log} "$serverbin/filter"
  for f in /usr/lib/cups/*; do [ "$(basename "$f")" = filter ] || ln -s "$f" "$serverbin/"; done
  for f in /usr/lib/cups/filter/*; do ln -s "$f" "$serverbin/filter/"; done
  install -m 755 "$build/rastertokq212" "$serverbin/filter/rastertokq212"
  cups_port=$(free_port)
  cat > "$dir/etc/cupsd.conf" <<EOF
Listen 127.0.0.1:$cups_port
LogLevel info
MaxLogSize 0
Browsing No
DefaultAuthType None
MaxJobs 0
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  cat > "$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
ServerBin $serverbin
DataDir /usr/share/cups
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
EOF
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" > "$dir/log/cupsd.out" 2>&1 &
  cupsd=$!
  for _ in $(seq 200); do
    lpstat -h "127.0.0.1:$cups_port" -r 2> /dev/null | grep -q "is running" && break
    sleep 0.05
  done
  # (lpadmin warns that PPDs are deprecated; only a failure is shown.)
  out=$(lpadmin -h "127.0.0.1:$cups_port" -p ppd -E -v file:///dev/null -P "$build/ppd/kq212.ppd" 2>&1) ||
    { echo "bench: lpadmin: $out" >&2; exit 1; }
  out=$(lpadmin -h "127.0.0.1:$cups_port" -p everywhere -E -v "ipp://127.0.0.1:$port/ipp/print/photo" \
    -m everywhere 2>&1) || { echo "bench: lpadmin: $out" >&2; exit 1; }
  # cupsd makes an everywhere queue's PPD in the background and logs when
  # the queue is ready; a job sent before that goes out unfiltered.
  for _ in $(seq 600); do
    grep -q 'Printer "everywhere" is now available' "$dir/log/error_log" 2> /dev/null && return 0
    sleep 0.05
  done
  echo "bench: the everywhere queue was never made: $(tail -n 20 "$dir/log/error_log")" >&2
  exit 1
}

photos_skip=
if [ "$(id -u)" -ne 0 ]; then
  photos_skip="needs root: cupsd runs its filters as lp"
elif ! command -v cupsd > /dev/null || ! command -v lpadmin > /dev/null; then
  photos_skip="needs cupsd and lpadmin (Debian: cups, cups-client)"
fi
if [ -n "$photos_skip" ]; then
  echo "2. photos: skipped, $photos_skip"
  results+="  2. photos everywhere / PPD queue: not measured ($photos_skip)"$'\n'
else
  start_server "$work/photos"
  add_printer photo
  start_cupsd
  : > "$work/photos.ratio"
  : > "$work/everywhere.s"
  : > "$work/ppd.s"
  sent=0
  for round in $(seq 0 "$rounds"); do
    for queue in $( [ $(( round % 2 )) -eq 0 ] && echo "everywhere ppd" || echo "ppd everywhere"); do
      if ! "$load" batch "ipp://127.0.0.1:$cups_port/printers/$queue" "$photo" image/png 5 \
          > "$work/$queue.last" 2> "$work/load.err"; then
        refused "2. photos to the $queue queue, round $round"
        break 2
      fi
    done
    sent=$(( sent + 5 ))
    if [ "$round" -gt 0 ]; then  # round 0 warms caches and makes CUPS's filter chains
      cat "$work/everywhere.last" >> "$work/everywhere.s"
      cat "$work/ppd.last" >> "$work/ppd.s"
      paste "$work/everywhere.last" "$work/ppd.last" | awk '{ print $1 / $2 }' >> "$work/photos.ratio"
    fi
  done
  # Every photo reached a device: the application's files, and the filter's
  # PAGE: lines in CUPS's page log (one label a photo).
  printed=$(find "$work/out/photo" -name '*.prn' -size +0 | wc -l)
  pages=$(grep -c '^ppd ' "$work/cups/log/page_log" || true)
  kill "$cupsd" && wait "$cupsd" 2>/dev/null || true
  cupsd=
  if [ "$printed" -lt "$sent" ] || [ "$pages" -lt "$sent" ]; then
    echo "bench: of $sent photos a queue, $printed reached the application's device" \
      "and the filter printed $pages" >&2
    exit 1
  fi
  stop_server
  if [ -s "$work/photos.ratio" ]; then
    printf '2. 5 photos at once: everywhere queue %.2f s, PPD queue %.2f s (medians)\n' \
      "$(median < "$work/everywhere.s")" "$(median < "$work/ppd.s")"
    verdict "2. photos everywhere / PPD queue" "$(median < "$work/photos.ratio")" "<=" 1.5
  fi
fi

# --- 3. Job history -----------------------------------------------------------
: > "$work/history.ratio"
for round in $(seq 1 "$rounds"); do
  start_server "$work/history$round"
  add_printer seq
  if out=$("$load" sequence "ipp://127.0.0.1:$port/ipp/print/seq" "$one" 600 100 2> "$work/load.err"); then
    read -r first last <<< "$out"
    echo "   round $round: first hundred $first jobs/s, last hundred $last jobs/s"
    awk -v f="$first" -v l="$last" 'BEGIN { print l / f }' >> "$work/history.ratio"
  else
    refused "3. history, round $round"
  fi
  stop_server
  rm -rf "$work/history$round" "$work/out/seq"
done
echo "3. 600 one-connection jobs, last hundred / first hundred"
[ -s "$work/history.ratio" ] &&
  verdict "3. jobs/s last 100 / first 100 of 600" "$(median < "$work/history.ratio")" ">=" 0.85

# --- 4. Printers --------------------------------------------------------------
start_server "$work/printers"
names=()
for i in $(seq 1 32); do names+=("p$i"); add_printer "p$i"; done
: > "$work/printers.ratio"
: > "$work/poll.ms"
for round in $(seq 1 "$rounds"); do
  for count in $( [ $(( round % 2 )) -eq 1 ] && echo "8 32" || echo "32 8"); do
    if ! out=$("$load" printers "127.0.0.1:$port" "$one" 3 "${names[@]:0:$count}" 2> "$work/load.err"); then
      refused "4. $count printers, round $round"
      continue 2
    fi
    read -r rate poll_median poll_max <<< "$out"
    eval "rate$count=$rate"
    [ "$count" -eq 32 ] && echo "$poll_median" >> "$work/poll.ms" && max32=$poll_max
  done
  echo "   round $round: 8 printers $rate8 jobs/s, 32 printers $rate32 jobs/s," \
    "Get-Printer-Attributes under 32: median $(tail -n 1 "$work/poll.ms") ms, largest $max32 ms"
  awk -v a="$rate32" -v b="$rate8" 'BEGIN { print a / b }' >> "$work/printers.ratio"
done
stop_server
echo "4. 32 printers against 8"
[ -s "$work/printers.ratio" ] &&
  verdict "4. jobs/s 32 printers / 8 printers" "$(median < "$work/printers.ratio")" ">=" 1.6
[ -s "$work/poll.ms" ] &&
  verdict "4. Get-Printer-Attributes ms under 32 printers" "$(median < "$work/poll.ms")" "<=" 60

echo "medians of $rounds rounds:"
printf '%s' "$results"
exit "$failed"
