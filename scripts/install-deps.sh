#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project builds, tests and
# benchmarks with. Runs apt-get through sudo when not already root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libcups2-dev libcupsimage2-dev   # libcups and its raster library
  libgtest-dev googletest          # unit and end-to-end tests
  libpng-dev                       # label preview
  cups cups-client cups-bsd cups-filters cups-ppdc ghostscript  # real print system tests, bench
  clang libclang-rt-dev            # fuzzing and sanitizers
  time                             # the benchmark's peak memory
  libpappl-dev                     # the printer application (PAPPL 1.3)
  libavahi-client-dev              # whether avahi-daemon runs, before devices are listed
  cups-ipp-utils                   # ipptool and CUPS's IPP test files
  libjpeg-dev                      # JPEG test documents for the application
  libpoppler-cpp-dev               # PDF documents rendered by the application
  chromium                         # browser tests, driven by playwright-core
  curl iproute2 git                # package test: the service's socket, its listeners, version 1.0.0
)
# Node and npm for the browser tests: Debian's, unless a node with an npm of
# its own is installed already (a packaged node that bundles npm conflicts
# with Debian's npm package).
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# playwright-core for the browser tests, from the npm registry, pinned by
# tests/browser/package-lock.json; it never downloads a browser. Done again
# only when the lock file has changed since the last install.
browser_dir="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if ! cmp -s "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"; then
  echo "Installing the browser tests' npm modules (npm ci in tests/browser)"
  (cd "$browser_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  cp "$browser_dir/package-lock.json" "$browser_dir/node_modules/.installed-lock.json"
fi
