#!/usr/bin/env bash
# The diff tab on a diff of 5,000 files and 200,000 changed lines: parse time in node, then parse
# time and time to first paint in the real webview under Xvfb (needs a built executable;
# PENDRA_BIN points at another build). Pass --node-only to skip the webview.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
[ -d node_modules ] || npm ci
npx tsx ../bench/git-diff-panel/parse.mts
[ "${1:-}" = "--node-only" ] && exit 0
cd "$here/../.."
exec node bench/git-diff-panel/webview.mjs
