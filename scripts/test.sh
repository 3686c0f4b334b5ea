#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: native (ctest), interface (Vitest)
# and end to end (the real executable under Xvfb through WebKitWebDriver).
#
# Each stage's output goes to the terminal and to build/test-logs/; when a stage fails, its
# failures are printed again at the very end, where a log cut to its last lines still has them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

logs="$root/build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
strip_colours() { sed 's/\x1b\[[0-9;]*m//g'; }

failed=()
echo "== native tests"
if ! (cd "$root/build" && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$logs/native.txt"; then
  failed+=(native)
fi

echo "== interface tests"
if ! (cd "$root/ui" && npm run --silent typecheck && npx eslint . && npx prettier --check . --log-level warn &&
  npx vitest run) 2>&1 | tee "$logs/interface.txt"; then
  failed+=(interface)
fi

echo "== end-to-end tests"
if ! (cd "$root" && node --test --test-concurrency=1 e2e/) 2>&1 | tee "$logs/e2e.txt"; then
  failed+=(e2e)
fi

echo "== summary"
if [[ ${#failed[@]} -eq 0 ]]; then
  echo "every stage passed"
  exit 0
fi
for stage in "${failed[@]}"; do
  echo "-- $stage: FAILED (whole output in build/test-logs/$stage.txt)"
  case $stage in
  native)
    # ctest's list of failed tests, then each failed test's own output.
    sed -n '/tests passed, .* tests failed/,$p' "$logs/native.txt" | head -40
    grep -n -A25 '\*\*\*Failed\|\*\*\*Exception\|\*\*\*Timeout' "$logs/native.txt" | head -150 || true
    ;;
  interface)
    # The type checker's, linter's or formatter's complaints, or Vitest's failure report.
    strip_colours <"$logs/interface.txt" | grep -v '^ *✓' | grep -n -B2 -A30 \
      'error TS\|  error  \|\[warn\]\|Failed Tests\|FAIL \|Unhandled' | head -200 || true
    ;;
  e2e)
    grep -n -A12 '^ *not ok' "$logs/e2e.txt" | head -200 || true
    ;;
  esac
done
exit 1
