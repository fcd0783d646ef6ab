#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite:
#   1. the release build and all its tests (unit, end-to-end, real CUPS);
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. each fuzz target for FUZZ_SECONDS (default 60; 0 skips fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

scripts/install-deps.sh

echo "== release build"
# The tests are asked for by name: a build folder configured for installing
# only (KQ212_BUILD_TESTS=OFF, as the README's install path does) is reused.
cmake -B build -S . -DKQ212_BUILD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitized build (ASan + UBSan)"
cmake -B build-asan -S . -DKQ212_BUILD_TESTS=ON -DKQ212_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
LSAN_OPTIONS=suppressions=$(pwd)/fuzz/lsan-libcups.supp \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzing, $fuzz_seconds s per target"
  fuzz/run.sh "$fuzz_seconds"
fi
