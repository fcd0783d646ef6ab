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
)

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
