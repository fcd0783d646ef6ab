#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, and
# checks that both hold the driver's files where CUPS looks, with the right
# modes, and that the package depends on the libcups packages it links.
#
#   tests/packaging_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

serverbin=$(cups-config --serverbin)
DESTDIR=$work/root cmake --install "$build" > /dev/null
filter=$work/root$serverbin/filter/rastertokq212
check "filter installed in CUPS's filter folder" test -x "$filter"
check "filter mode 0755" test "$(stat -c %a "$filter")" = 755
check "PPD where lpinfo -m finds it" test -f "$work/root/usr/share/ppd/kq212/kq212.ppd"
check "PPD mode 0644" test "$(stat -c %a "$work/root/usr/share/ppd/kq212/kq212.ppd")" = 644
check "tmpfiles entry for the log, lp only" \
  grep -q '^f /var/log/cups/KQ212.log 0640 lp lp' "$work/root/usr/lib/tmpfiles.d/kq212.conf"
check "nothing else installed" test "$(find "$work/root" -type f | wc -l)" -eq 3

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > /dev/null)
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
check "package holds the filter" grep -q "\./${serverbin#/}/filter/rastertokq212" <<< "$contents"
check "package holds the PPD" grep -q '\./usr/share/ppd/kq212/kq212.ppd' <<< "$contents"
check "package filter mode 0755, owned by root" grep -q '^-rwxr-xr-x root/root .*rastertokq212$' <<< "$contents"
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on libcups2 ($depends)" grep -q 'libcups2' <<< "$depends"
check "depends on libcupsimage2" grep -q 'libcupsimage2' <<< "$depends"
check "post-install step creates the log for lp" \
  sh -c "dpkg-deb -e '$deb' '$work/control' && grep -q 'chown lp:lp' '$work/control/postinst'"

echo "$failures failed"
[ "$failures" -eq 0 ]
