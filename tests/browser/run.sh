#!/bin/sh
# Runs the browser test SCRIPT (a .mjs file in this folder) with ARGS; exits
# 77 (ctest: skipped), saying why, when node, the npm modules (npm ci in
# this folder) or chromium are missing.
#   sh run.sh SCRIPT [ARGS...]
dir=$(cd "$(dirname "$0")" && pwd)
script=$1
shift
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed (apt-get install nodejs)"
  exit 77
fi
if [ ! -f "$dir/node_modules/playwright-core/package.json" ]; then
  echo "SKIPPED: playwright-core is not installed (run npm ci in $dir)"
  exit 77
fi
if [ -n "${CHROMIUM:-}" ]; then
  chromium=$CHROMIUM
else
  chromium=$(command -v chromium || echo /usr/bin/chromium)
fi
if [ ! -x "$chromium" ]; then
  echo "SKIPPED: chromium is not installed (apt-get install chromium, or set CHROMIUM)"
  exit 77
fi
exec node "$dir/$script" "$@"
