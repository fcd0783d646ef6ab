#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, and
# checks that both hold the driver's files where CUPS looks and the preview
# on the PATH, with the right modes, that the installed preview runs, and
# that the package depends on the library packages it links.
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
preview=$work/root/usr/bin/kq212-preview
check "preview installed in /usr/bin" test -x "$preview"
check "preview mode 0755" test "$(stat -c %a "$preview")" = 755
# One 8 x 1 dot label with its left half black, drawn by the installed preview.
printf 'SIZE 1mm,1mm\r\nCLS\r\nBITMAP 0,0,1,1,1,\x0f\r\nPRINT 1,1\r\n' > "$work/label.kq212"
summary=$(cd "$work" && "$preview" -o "$work/drawn" "$work/label.kq212")
check "installed preview draws a label ($summary)" \
  grep -q '^label 1: size=1x1mm dots=8x8 .* bitmap=0,0:8x1 black=6.25% outside=0 png=' <<< "$summary"
check "installed preview writes its PNG" test -s "$work/drawn-1.png"
app=$work/root/usr/bin/kq212-printer-app
check "printer application in /usr/bin, mode 0755" test "$(stat -c %a "$app")" = 755
unit=$work/root/lib/systemd/system/kq212-printer-app.service
check "systemd unit runs the server in the foreground" \
  grep -q '^ExecStart=/usr/bin/kq212-printer-app server' "$unit"
check "nothing else installed" test "$(find "$work/root" -type f | wc -l)" -eq 6

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > /dev/null)
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
check "package holds the filter" grep -q "\./${serverbin#/}/filter/rastertokq212" <<< "$contents"
check "package holds the PPD" grep -q '\./usr/share/ppd/kq212/kq212.ppd' <<< "$contents"
check "package filter mode 0755, owned by root" grep -q '^-rwxr-xr-x root/root .*rastertokq212$' <<< "$contents"
check "package holds the printer application" grep -q '^-rwxr-xr-x root/root .*\./usr/bin/kq212-printer-app$' <<< "$contents"
check "package holds the systemd unit" grep -q '\./lib/systemd/system/kq212-printer-app.service' <<< "$contents"
check "package holds the preview in /usr/bin, mode 0755" \
  grep -q '^-rwxr-xr-x root/root .* \./usr/bin/kq212-preview$' <<< "$contents"
check "package holds nothing else" test "$(grep -c '^-' <<< "$contents")" -eq 6
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on libpappl1" grep -q 'libpappl1' <<< "$depends"
check "depends on libcups2 ($depends)" grep -q 'libcups2' <<< "$depends"
check "depends on libcupsimage2" grep -q 'libcupsimage2' <<< "$depends"
check "depends on libpng for the preview" grep -q 'libpng' <<< "$depends"
check "depends on libpoppler-cpp for PDF documents" grep -q 'libpoppler-cpp' <<< "$depends"
check "post-install step creates the log for lp" \
  sh -c "dpkg-deb -e '$deb' '$work/control' && grep -q 'chown lp:lp' '$work/control/postinst'"
check "post-install step enables the printer application where systemd runs" \
  grep -q 'systemctl enable --now kq212-printer-app.service' "$work/control/postinst"
check "removal step disables it" grep -q 'systemctl disable --now kq212-printer-app.service' "$work/control/prerm"

echo "$failures failed"
[ "$failures" -eq 0 ]
