#!/usr/bin/env bash
# The two Debian packages built from one build, kq212-cups-driver and
# kq212-printer-app: what each installs (nothing shared, nothing missing,
# with the right modes), what each depends on, the application's unit
# (loopback, its own user, its systemd security rating), and, as root on a
# machine with dpkg and neither package installed, the packages installed
# for real: the driver alone starts nothing, the application enables its
# unit and its server runs as its own user, removal disables it, purge
# removes its state, and an upgrade from the single package of version 1.0.0
# (built here from its commit) to both packages or to either alone leaves no
# file behind and keeps the state.
# Every package installed is purged again and every server stopped.
#
#   tests/packaging_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
failures=0
service_pid=""
made_state=0
state=/var/lib/kq212-printer-app
unit_path=/lib/systemd/system/kq212-printer-app.service
own_run_noted=0

# Stops what this test started and takes away what it installed.
cleanup() {
  stop_service
  [ "${made_admin:-0}" -eq 0 ] || userdel kq212pkgadmin 2> /dev/null || true
  if [ "${made_dropin:-0}" -eq 1 ]; then
    rm -rf /run/systemd/system/kq212-printer-app.service.d
    systemctl daemon-reload || true
  fi
  if [ "$(id -u)" -eq 0 ] && [ "${installed_any:-0}" -eq 1 ]; then
    dpkg --purge kq212-printer-app kq212-cups-driver > /dev/null 2>&1 || true
    rm -f /etc/systemd/system/multi-user.target.wants/kq212-printer-app.service
    [ "$made_state" -eq 0 ] || rm -rf "$state"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A step that fails outside a check stops the test: say which.
trap 'echo "FAILED: stopped at line $LINENO: $BASH_COMMAND"; [ ! -f "$work/dpkg.log" ] || tail -n 20 "$work/dpkg.log"' ERR

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
note() { echo "note: $*"; }

# The regular files and links under a staged root, one "./path" a line.
staged_files() { (cd "$1" && find . \( -type f -o -type l \) | sort); }
# The same list for a package.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
# The last value a unit file gives a setting.
unit_value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }
# A TCP port free on loopback now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    [ -n "$(ss -Hltn "sport = :$port")" ] || break
  done
  echo "$port"
}
# Whether every listener on a TCP port is on a loopback address.
listens_on_loopback_only() {
  local addresses
  addresses=$(ss -Hltn "sport = :$1" | awk '{ print $4 }')
  [ -n "$addresses" ] && ! grep -qvE '^(127\.0\.0\.1|\[::1\]):' <<< "$addresses"
}
# Whether a local socket answers HTTP (PAPPL's web pages) within 10 s.
socket_answers() {
  local i
  for i in $(seq 50); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' --unix-socket "$1" http://localhost/ || true)" = 200 ] && return 0
    sleep 0.2
  done
  return 1
}
# Whether the process pid runs as user.
runs_as() { [ -n "$1" ] && [ "$(stat -c %U "/proc/$1")" = "$2" ]; }
# Whether the command fails.
not() { ! "$@"; }
# Whether a process runs the installed application.
installed_app_runs() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2> /dev/null)" in
      /usr/bin/kq212-printer-app | "/usr/bin/kq212-printer-app (deleted)") return 0 ;;
    esac
  done
  return 1
}
systemd_runs() { [ -d /run/systemd/system ]; }

# Starts the installed unit's server as systemd would run it without the
# sandbox (its user and groups, umask, runtime directory), on port $1.
start_service_as_unit() {
  start_service "$(unit_value ExecStart "$unit_path")" "$(unit_value SupplementaryGroups "$unit_path")" "$1"
}
# Starts the command line EXEC_START as the unit's user with the
# supplementary groups GROUPS, as start_service_as_unit does, on PORT.
start_service() {  # start_service EXEC_START GROUPS PORT
  local user group mask runtime exec_start
  user=$(unit_value User "$unit_path")
  group=$(unit_value Group "$unit_path")
  mask=$(unit_value UMask "$unit_path")
  runtime=/run/$(unit_value RuntimeDirectory "$unit_path")
  read -ra exec_start <<< "$1"
  install -d -m "$(unit_value RuntimeDirectoryMode "$unit_path")" -o "$user" -g "$group" "$runtime"
  (umask "$mask" && exec setpriv --reuid="$user" --regid="$group" --groups="$2" --no-new-privs \
     env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin RUNTIME_DIRECTORY="$runtime" \
     "${exec_start[@]}" -o server-port="$3") >> "$work/service.log" 2>&1 &
  service_pid=$!
}
# The HTTP status of a settings page fetched over TLS from ADDRESS:PORT
# with the login USER:PASSWORD.
settings_page_status() {  # settings_page_status ADDRESS PORT USER:PASSWORD
  curl -sk -o /dev/null -w '%{http_code}' -u "$3" "https://$1:$2/labels/printing" || true
}
# Whether the settings page answers STATUS within 10 s (the server may
# still be starting, or making its TLS key).
settings_page_answers() {  # settings_page_answers STATUS ADDRESS PORT USER:PASSWORD
  local i
  for i in $(seq 50); do
    [ "$(settings_page_status "$2" "$3" "$4")" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
# Stops the server start_service_as_unit started.
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
    service_pid=""
  fi
  rm -rf /run/kq212-printer-app
}
# Runs a sub-command of the installed application as root, through the
# name root's sub-commands use for the service's socket, the package's link
# /run/kq212-printer-app.sock. Where something else holds that name (a
# socket another server left), the sub-command runs in a mount namespace of
# its own whose /run has the package's link and the service's folder alone.
as_root_client() {
  if [ "$(readlink /run/kq212-printer-app.sock 2> /dev/null)" = /run/kq212-printer-app/kq212-printer-app.sock ]; then
    /usr/bin/kq212-printer-app "$@"
    return
  fi
  if [ "$own_run_noted" -eq 0 ]; then
    note "/run/kq212-printer-app.sock is not the package's link here: root's sub-commands run with a /run of their own that has it" >&2
    own_run_noted=1
  fi
  mkdir -p "$work/service-run"
  unshare --mount --propagation private bash -c '
    set -e
    mount --bind /run/kq212-printer-app "$0"
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir /run/kq212-printer-app
    mount --bind "$0" /run/kq212-printer-app
    ln -s /run/kq212-printer-app/kq212-printer-app.sock /run/kq212-printer-app.sock
    exec /usr/bin/kq212-printer-app "$@"' "$work/service-run" "$@"
}

serverbin=$(cups-config --serverbin)

# --- What each part installs -------------------------------------------------
for component in driver app; do
  DESTDIR=$work/stage-$component cmake --install "$build" --component "$component" > /dev/null
done
DESTDIR=$work/stage-all cmake --install "$build" > /dev/null
expected_driver=$(printf '%s\n' ./usr/bin/kq212-preview ".$serverbin/filter/rastertokq212" \
                    ./usr/lib/tmpfiles.d/kq212.conf ./usr/share/ppd/kq212/kq212.ppd | sort)
expected_app=$(printf '%s\n' ./lib/systemd/system/kq212-printer-app.service ./usr/bin/kq212-printer-app \
                 ./usr/lib/tmpfiles.d/kq212-printer-app.conf | sort)
check "driver part installs the filter, the PPD, the preview and the log set-up" \
  test "$(staged_files "$work/stage-driver")" = "$expected_driver"
check "application part installs the application, its unit and its tmpfiles set-up" \
  test "$(staged_files "$work/stage-app")" = "$expected_app"
check "a whole install is both parts" \
  test "$(staged_files "$work/stage-all")" = "$(sort <<< "$expected_driver"$'\n'"$expected_app")"
root=$work/stage-all
check "filter mode 0755" test "$(stat -c %a "$root$serverbin/filter/rastertokq212")" = 755
check "PPD mode 0644" test "$(stat -c %a "$root/usr/share/ppd/kq212/kq212.ppd")" = 644
check "preview mode 0755" test "$(stat -c %a "$root/usr/bin/kq212-preview")" = 755
check "printer application mode 0755" test "$(stat -c %a "$root/usr/bin/kq212-printer-app")" = 755
check "tmpfiles entry for the filter's log, lp only" \
  grep -q '^f /var/log/cups/KQ212.log 0640 lp lp' "$root/usr/lib/tmpfiles.d/kq212.conf"
check "tmpfiles entry links root's socket name to the service's socket" \
  grep -q '^L+ /run/kq212-printer-app.sock - - - - /run/kq212-printer-app/kq212-printer-app.sock$' \
  "$root/usr/lib/tmpfiles.d/kq212-printer-app.conf"
# One 8 x 1 dot label with its left half black, drawn by the installed preview.
printf 'SIZE 1mm,1mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x0f\r\nPRINT 1,1\r\n' > "$work/label.kq212"
summary=$(cd "$work" && "$root/usr/bin/kq212-preview" -o "$work/drawn" "$work/label.kq212")
check "installed preview draws a label ($summary)" \
  grep -q '^label 1: size=1x1mm dots=8x8 .* bitmap=0,0:8x1 black=6.25% outside=0 png=' <<< "$summary"
check "installed preview writes its PNG" test -s "$work/drawn-1.png"

# --- The packages --------------------------------------------------------------
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
driver_deb=$(ls "$work"/deb/kq212-cups-driver_*.deb)
app_deb=$(ls "$work"/deb/kq212-printer-app_*.deb)
check "two packages, no more" test "$(ls "$work"/deb/*.deb | wc -l)" -eq 2
check "driver package holds exactly the driver part" test "$(deb_files "$driver_deb")" = "$expected_driver"
check "application package holds exactly the application part" test "$(deb_files "$app_deb")" = "$expected_app"
check "the packages share no file" test -z "$(comm -12 <(deb_files "$driver_deb") <(deb_files "$app_deb"))"
check "driver package holds no systemd unit" bash -c "! dpkg-deb -c '$driver_deb' | grep -q '\.service$'"
check "package files owned by root, programs 0755" \
  test "$( (dpkg-deb -c "$driver_deb"; dpkg-deb -c "$app_deb") | awk '$1 !~ /^d/ && $2 != "root/root"' | wc -l)" -eq 0
check "package programs mode 0755" \
  test "$( (dpkg-deb -c "$driver_deb"; dpkg-deb -c "$app_deb") | grep -cE '^-rwxr-xr-x .*/(rastertokq212|kq212-preview|kq212-printer-app)$')" -eq 3

driver_depends=$(dpkg-deb -f "$driver_deb" Depends)
check "driver depends on libcups2 and libpng ($driver_depends)" \
  bash -c "grep -q 'libcups2' <<< '$driver_depends' && grep -q 'libpng' <<< '$driver_depends'"
# The filter starts once for every job: it loads libcups (whose raster
# functions it uses) and the C library, not the C++ runtime library.
dpkg-deb -x "$driver_deb" "$work/driver-files"
filter_needs=$(readelf -d "$(find "$work/driver-files" -name rastertokq212 -type f)" | grep NEEDED || true)
check "the filter needs neither libstdc++, libgcc_s nor libcupsimage ($(grep -o '\[.*\]' <<< "$filter_needs" | tr '\n' ' '))" \
  bash -c "grep -q 'libcups.so' <<< '$filter_needs' && ! grep -qE 'libstdc|libgcc_s|libcupsimage' <<< '$filter_needs'"
check "driver does not depend on PAPPL" bash -c "! grep -q pappl <<< '$driver_depends'"
check "driver recommends cups" grep -q '\bcups\b' <<< "$(dpkg-deb -f "$driver_deb" Recommends)"
app_depends=$(dpkg-deb -f "$app_deb" Depends)
echo "application depends: $app_depends"
pappl_low=$(grep -oP 'libpappl1 \(>= \K[^)]+' <<< "$app_depends" | sed -n 1p || true)
pappl_high=$(grep -oP 'libpappl1 \(<< \K[^)]+' <<< "$app_depends" || true)
pappl_installed=$(dpkg-query -W -f='${Version}' libpappl1 2> /dev/null || true)
pappl_headers=$(pkg-config --modversion pappl)
check "application's libpappl1 is bounded from above ($pappl_low .. << $pappl_high)" \
  test -n "$pappl_low" -a -n "$pappl_high"
check "the libpappl1 it was tested with ($pappl_installed) is in that range" \
  bash -c "dpkg --compare-versions '$pappl_installed' ge '$pappl_low' && dpkg --compare-versions '$pappl_installed' lt '$pappl_high'"
check "the range is the release of the headers it was built with ($pappl_headers)" \
  bash -c "dpkg --compare-versions '$pappl_headers' ge '${pappl_low%%-*}' && dpkg --compare-versions '$pappl_headers.0' lt '$pappl_high'"
check "application depends on libpoppler-cpp for PDF documents" grep -q 'libpoppler-cpp' <<< "$app_depends"
check "driver does not depend on libpoppler-cpp" bash -c "! grep -q poppler <<< '$driver_depends'"
check "application depends on libcups2 and adduser" \
  bash -c "grep -q libcups2 <<< '$app_depends' && grep -q adduser <<< '$app_depends'"
check "application recommends avahi-daemon" test "$(dpkg-deb -f "$app_deb" Recommends)" = avahi-daemon
check "application breaks and replaces the single package of before" \
  bash -c "test \"\$(dpkg-deb -f '$app_deb' Breaks)\" = 'kq212-cups-driver (<< 1.1.0~)' &&
         test \"\$(dpkg-deb -f '$app_deb' Replaces)\" = 'kq212-cups-driver (<< 1.1.0~)'"
driver_summary=$(dpkg-deb -f "$driver_deb" Description | sed -n 1p)
app_summary=$(dpkg-deb -f "$app_deb" Description | sed -n 1p)
check "each package has its own description ($driver_summary | $app_summary)" \
  bash -c "grep -q CUPS <<< '$driver_summary' && grep -q 'IPP Everywhere' <<< '$app_summary'"
check "each description says when to choose the other" \
  bash -c "dpkg-deb -f '$driver_deb' Description | grep -q 'choose kq212-printer-app' &&
         dpkg-deb -f '$app_deb' Description | grep -q 'choose kq212-cups-driver'"
dpkg-deb -e "$driver_deb" "$work/driver-control"
dpkg-deb -e "$app_deb" "$work/app-control"
check "driver's steps start and enable no service" \
  bash -c "! grep -hE 'systemctl (start|restart|enable)|--now|deb-systemd-invoke (start|restart)|deb-systemd-helper enable' '$work'/driver-control/*inst '$work'/driver-control/*rm 2> /dev/null"
check "driver's post-install step creates the log for lp" grep -q 'chown lp:lp' "$work/driver-control/postinst"
check "application has its install and removal steps" \
  bash -c "cd '$work/app-control' && test -x preinst -a -x postinst -a -x prerm -a -x postrm"

# --- The application's unit ------------------------------------------------------
dpkg-deb -x "$app_deb" "$work/app-files"
unit=$work/app-files$unit_path
exec_start=$(unit_value ExecStart "$unit")
check "unit runs the server in the foreground on loopback ($exec_start)" \
  bash -c "grep -q '^/usr/bin/kq212-printer-app server .*-o listen-hostname=localhost' <<< '$exec_start' &&
         ! grep -q 'listen-hostname=\*' <<< '$exec_start'"
check "unit runs as a user of its own, in group lp" \
  bash -c "test '$(unit_value User "$unit")' = kq212-printer-app && grep -qw lp <<< '$(unit_value SupplementaryGroups "$unit")'"
check "unit keeps no capabilities" test -z "$(unit_value CapabilityBoundingSet "$unit")"
rating=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
check "systemd-analyze security --offline=true rates the unit below 5.0 (it says ${rating:-nothing})" \
  bash -c "test -n '$rating' && awk 'BEGIN { exit !($rating < 5.0) }'"

# --- Installed for real -------------------------------------------------------------
installed_status=$(dpkg-query -W -f='${Status}\n' kq212-cups-driver kq212-printer-app 2> /dev/null || true)
if [ "$(id -u)" -ne 0 ] || ! command -v dpkg > /dev/null; then
  note "not root, or no dpkg: the packages are not installed"
elif grep -q 'ok installed' <<< "$installed_status" ||
     [ -e /usr/bin/kq212-printer-app ] || [ -e "$unit_path" ] || [ -e "$state" ] ||
     [ -e "$serverbin/filter/rastertokq212" ]; then
  note "this machine has the driver or the application installed already: the packages are not installed"
elif [ -S /run/kq212-printer-app.sock ] && [ ! -L /run/kq212-printer-app.sock ] &&
     [ "$(curl -s -o /dev/null -w '%{http_code}' --unix-socket /run/kq212-printer-app.sock http://localhost/ || true)" != 000 ]; then
  note "a root server runs on /run/kq212-printer-app.sock, which the application's package would take over: the packages are not installed"
else
  installed_any=1
  made_state=1
  if systemd_runs; then
    note "systemd runs: the service is started and checked by systemd itself"
  else
    note "no systemd runs here: the unit is checked offline, and its server is started as the unit says (user, groups, umask, runtime directory) without systemd's sandbox"
  fi

  # The driver alone.
  dpkg -i "$driver_deb" > "$work/dpkg.log" 2>&1
  check "driver installs" test "$(dpkg-query -W -f='${Status}' kq212-cups-driver)" = "install ok installed"
  check "driver installs no unit" test ! -e "$unit_path"
  check "driver starts no printer application" not installed_app_runs
  check "driver enables nothing" test ! -e /etc/systemd/system/multi-user.target.wants/kq212-printer-app.service
  check "driver's log made for lp, mode 0640" \
    bash -c "! test -d /var/log/cups || test \"\$(stat -c '%U %a' /var/log/cups/KQ212.log)\" = 'lp 640'"

  # The application.
  dpkg -i "$app_deb" >> "$work/dpkg.log" 2>&1
  check "application installs" test "$(dpkg-query -W -f='${Status}' kq212-printer-app)" = "install ok installed"
  check "its user exists, in group lp" bash -c "id -nG kq212-printer-app | grep -qw lp"
  check "its state directory is its user's alone" test "$(stat -c '%U %a' "$state")" = 'kq212-printer-app 700'
  check "its unit is enabled" test "$(systemctl is-enabled kq212-printer-app.service 2>&1)" = enabled
  check "root's socket name links to the service's socket" \
    bash -c "test -L /run/kq212-printer-app.sock || test -S /run/kq212-printer-app.sock"
  if systemd_runs; then
    port=8631
    check "its service runs" bash -c "systemctl is-active --quiet kq212-printer-app.service"
    service_main=$(systemctl show -p MainPID --value kq212-printer-app.service)
    live_rating=$(systemd-analyze security --no-pager kq212-printer-app.service 2>&1 | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    check "systemd rates the running unit below 5.0 (${live_rating:-nothing})" \
      bash -c "test -n '$live_rating' && awk 'BEGIN { exit !($live_rating < 5.0) }'"
  else
    port=$(free_port)
    start_service_as_unit "$port"
    service_main=$service_pid
  fi
  check "its server answers on its local socket" socket_answers /run/kq212-printer-app/kq212-printer-app.sock
  check "its server runs as kq212-printer-app" runs_as "$service_main" kq212-printer-app
  check "its server listens on loopback only" listens_on_loopback_only "$port"
  [ -d "$state/output" ] || install -d -m 0700 -o kq212-printer-app -g kq212-printer-app "$state/output"
  check "root's sub-commands reach it: a printer added" \
    as_root_client add -d labels -v "file://$state/output" -m kq212_203dpi
  printers=$(as_root_client printers 2>&1 || true)
  check "root's sub-commands reach it: it lists the printer added ($printers)" grep -qx labels <<< "$printers"
  if systemd_runs; then
    systemctl stop kq212-printer-app.service
  else
    stop_service
  fi
  check "its state is saved in its state directory, its user's, mode 0600" \
    test "$(stat -c '%U %a' "$state/kq212-printer-app.state" 2>&1)" = 'kq212-printer-app 600'

  # Sharing: the drop-in the unit's comment gives (and the README shows).
  share_exec=$(sed -n 's/^#   ExecStart=\(..*\)$/\1/p' "$unit_path" | tail -n 1)
  share_groups=$(sed -n 's/^#   SupplementaryGroups=//p' "$unit_path")
  check "the README shows the unit's sharing drop-in" \
    bash -c "grep -qxF 'ExecStart=$share_exec' '$source/README.md' &&
             grep -qxF 'SupplementaryGroups=$share_groups' '$source/README.md'"
  check "the sharing drop-in listens on every address" grep -q -- '-o listen-hostname=\* ' <<< "$share_exec "
  address=$(ip -4 -o addr show scope global 2> /dev/null | awk '{ sub("/.*", "", $4); print $4; exit }')
  if [ -z "$address" ] || ! getent group lpadmin > /dev/null; then
    note "no address beyond loopback or no group lpadmin here: logins to the shared service are not checked"
  else
    useradd -M -N -G lpadmin -s /usr/sbin/nologin kq212pkgadmin
    made_admin=1
    echo 'kq212pkgadmin:Kq212-pkg-test' | chpasswd
    if systemd_runs; then
      share_port=8631
      mkdir -p /run/systemd/system/kq212-printer-app.service.d
      made_dropin=1
      sed -n 's/^#   //p' "$unit_path" > /run/systemd/system/kq212-printer-app.service.d/sharing.conf
      systemctl daemon-reload
      systemctl start kq212-printer-app.service
    else
      share_port=$(free_port)
      start_service "$share_exec" "$(unit_value SupplementaryGroups "$unit_path"),$share_groups" "$share_port"
    fi
    check "shared: it listens beyond loopback" \
      bash -c "sleep 1; ss -Hltn 'sport = :$share_port' | grep -qE '(0\.0\.0\.0|\*|\[::\]):$share_port'"
    check "shared: an administrator logs in from $address" \
      settings_page_answers 200 "$address" "$share_port" kq212pkgadmin:Kq212-pkg-test
    check "shared: a wrong password is refused" \
      test "$(settings_page_status "$address" "$share_port" kq212pkgadmin:wrong)" = 401
    if systemd_runs; then
      systemctl stop kq212-printer-app.service
      rm -rf /run/systemd/system/kq212-printer-app.service.d
      made_dropin=0
      systemctl daemon-reload
    else
      stop_service
      # The right the drop-in adds is what the login needs.
      start_service "$share_exec" "$(unit_value SupplementaryGroups "$unit_path")" "$share_port"
      settings_page_answers 401 "$address" "$share_port" kq212pkgadmin:wrong || true
      check "shared without group shadow: the administrator's login fails" \
        test "$(settings_page_status "$address" "$share_port" kq212pkgadmin:Kq212-pkg-test)" = 401
      stop_service
    fi
    userdel kq212pkgadmin
    made_admin=0
  fi

  # Removing stops and disables it and keeps the state; purging removes the state.
  dpkg -r kq212-printer-app >> "$work/dpkg.log" 2>&1
  check "removed: its unit is disabled" test ! -e /etc/systemd/system/multi-user.target.wants/kq212-printer-app.service
  check "removed: no printer application runs" not installed_app_runs
  check "removed: its state is kept" test -f "$state/kq212-printer-app.state"
  check "removed: the driver stays" test -x "$serverbin/filter/rastertokq212"
  dpkg --purge kq212-printer-app >> "$work/dpkg.log" 2>&1
  check "purged: its state is gone" test ! -e "$state"
  dpkg --purge kq212-cups-driver >> "$work/dpkg.log" 2>&1
  check "both purged: none of their files is left" \
    bash -c "for f in $(deb_files "$driver_deb" | tr '\n' ' ') $(deb_files "$app_deb" | tr '\n' ' '); do test ! -e \"/\${f#./}\" || exit 1; done"

  # Upgrades from the single package of version 1.0.0.
  old_commit=e9292ae6d4b2ec9a8812563483a14ec616c5e9d5
  if ! git -C "$source" cat-file -e "$old_commit^{commit}" 2> /dev/null; then
    note "the source has no history with version 1.0.0 ($old_commit): the upgrade is not checked"
  else
    mkdir -p "$work/old-src"
    git -C "$source" archive "$old_commit" | tar -x -C "$work/old-src"
    cmake -S "$work/old-src" -B "$work/old-build" -DKQ212_BUILD_TESTS=OFF > "$work/old-build.log" 2>&1
    cmake --build "$work/old-build" -j 8 >> "$work/old-build.log" 2>&1
    (cd "$work/old-build" && cpack -G DEB -B "$work/old-deb" >> "$work/old-build.log" 2>&1)
    old_deb=$(ls "$work"/old-deb/kq212-cups-driver_1.0.0_*.deb)

    # Installs version 1.0.0 with a printer in its state, as its root server left it.
    install_old() {
      dpkg -i "$old_deb" >> "$work/dpkg.log" 2>&1
      if systemd_runs; then
        systemctl stop kq212-printer-app.service
      else
        # What its post-install step does where systemd runs.
        ln -sfn "$unit_path" /etc/systemd/system/multi-user.target.wants/kq212-printer-app.service
      fi
      local old_port old_pid
      old_port=$(free_port)
      /usr/bin/kq212-printer-app server -o "state-directory=$state" -o "server-port=$old_port" \
        >> "$work/old-server.log" 2>&1 &
      old_pid=$!
      local i
      for i in $(seq 50); do
        /usr/bin/kq212-printer-app -o "state-directory=$state" printers > /dev/null 2>&1 && break
        sleep 0.2
      done
      mkdir -p "$state/output"
      /usr/bin/kq212-printer-app -o "state-directory=$state" add -d oldlabels -v "file://$state/output" \
        -m kq212_203dpi >> "$work/old-server.log" 2>&1
      /usr/bin/kq212-printer-app -o "state-directory=$state" shutdown >> "$work/old-server.log" 2>&1 || kill "$old_pid"
      wait "$old_pid" || true
      if systemd_runs; then
        systemctl start kq212-printer-app.service
      fi
    }
    # Whether every file of version 1.0.0 is gone or owned by the package of the same part now.
    no_file_left_behind() {
      local f owner
      for f in $old_files; do
        f=/${f#./}
        if [ -e "$f" ]; then
          owner=$(dpkg -S "$f" 2> /dev/null | cut -d: -f1)
          case "$f" in
            */kq212-printer-app | */kq212-printer-app.service) [ "$owner" = kq212-printer-app ] || return 1 ;;
            *) [ "$owner" = kq212-cups-driver ] || return 1 ;;
          esac
        fi
      done
    }
    old_files=$(deb_files "$old_deb")

    install_old
    check "1.0.0 installed with a printer in its state" grep -q oldlabels "$state/kq212-printer-app.state"
    dpkg -i "$driver_deb" "$app_deb" >> "$work/dpkg.log" 2>&1
    check "upgraded to both: each file of 1.0.0 is now the package's of its part" no_file_left_behind
    check "upgraded to both: the application's files are there" \
      test -x /usr/bin/kq212-printer-app -a -f "$unit_path" -a -x "$serverbin/filter/rastertokq212"
    check "upgraded to both: the state is kept, now the service user's" \
      test "$(stat -c %U "$state" "$state/kq212-printer-app.state" | sort -u)" = kq212-printer-app
    check "upgraded to both: the unit is enabled" test "$(systemctl is-enabled kq212-printer-app.service 2>&1)" = enabled
    if systemd_runs; then
      check "upgraded to both: the service runs as its own user" \
        runs_as "$(systemctl show -p MainPID --value kq212-printer-app.service)" kq212-printer-app
    else
      start_service_as_unit "$(free_port)"
    fi
    socket_answers /run/kq212-printer-app/kq212-printer-app.sock || true
    printers=$(as_root_client printers 2>&1 || true)
    check "upgraded to both: the server has the printer of before ($printers)" grep -qx oldlabels <<< "$printers"
    stop_service
    dpkg --purge kq212-printer-app kq212-cups-driver >> "$work/dpkg.log" 2>&1

    # To the application alone: apt removes the driver of 1.0.0, which the
    # application breaks (dpkg alone refuses).
    install_old
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$app_deb" \
      >> "$work/dpkg.log" 2>&1 || true
    check "upgraded to the application alone: it is installed, the driver of 1.0.0 removed" \
      bash -c "dpkg-query -W -f='\${Status}' kq212-printer-app | grep -q 'install ok installed' &&
               ! dpkg-query -W -f='\${Status}' kq212-cups-driver 2> /dev/null | grep -q 'ok installed'"
    check "upgraded to the application alone: each file of 1.0.0 is gone or the application's" \
      no_file_left_behind
    check "upgraded to the application alone: the filter is gone" test ! -e "$serverbin/filter/rastertokq212"
    check "upgraded to the application alone: the unit is enabled" \
      test "$(systemctl is-enabled kq212-printer-app.service 2>&1)" = enabled
    if ! systemd_runs; then
      start_service_as_unit "$(free_port)"
    fi
    socket_answers /run/kq212-printer-app/kq212-printer-app.sock || true
    printers=$(as_root_client printers 2>&1 || true)
    check "upgraded to the application alone: the server has the printer of before ($printers)" \
      grep -qx oldlabels <<< "$printers"
    stop_service
    dpkg --purge kq212-printer-app >> "$work/dpkg.log" 2>&1

    install_old
    dpkg -i "$driver_deb" >> "$work/dpkg.log" 2>&1
    check "upgraded to the driver alone: each file of 1.0.0 is gone or the driver's" no_file_left_behind
    check "upgraded to the driver alone: the application and its unit are gone" \
      test ! -e /usr/bin/kq212-printer-app -a ! -e "$unit_path"
    check "upgraded to the driver alone: no link to the unit is left" \
      test ! -L /etc/systemd/system/multi-user.target.wants/kq212-printer-app.service
    check "upgraded to the driver alone: no printer application runs" not installed_app_runs
    check "upgraded to the driver alone: the application's state is kept" \
      test -f "$state/kq212-printer-app.state"
    dpkg --purge kq212-cups-driver >> "$work/dpkg.log" 2>&1
  fi
fi

if [ "$failures" -ne 0 ] && [ -f "$work/dpkg.log" ]; then
  echo "--- dpkg's output"; cat "$work/dpkg.log"
  [ ! -f "$work/service.log" ] || { echo "--- the service's output"; cat "$work/service.log"; }
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
