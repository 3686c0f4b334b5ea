#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: native (ctest), interface (Vitest)
# and end to end (the real executable under Xvfb through WebKitWebDriver).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

status=0
echo "== native tests"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)") || status=1

echo "== interface tests"
(cd "$root/ui" && npm run --silent typecheck && npx eslint . && npx prettier --check . --log-level warn &&
  npx vitest run) || status=1

echo "== end-to-end tests"
(cd "$root" && node --test --test-concurrency=1 e2e/) || status=1

exit $status
