#!/bin/sh
# Runs smoke.mjs with SCREENSHOT; exits 77 (ctest: skipped), saying why,
# when node, the npm modules (npm ci in this folder) or chromium are missing.
exec sh "$(cd "$(dirname "$0")" && pwd)/run.sh" smoke.mjs "$@"
