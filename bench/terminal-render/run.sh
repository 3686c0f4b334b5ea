#!/usr/bin/env bash
# The cell renderer's frame and atlas costs: first in node (CPU of building and submitting a
# frame, no GPU), then in the real webview under Xvfb (needs a built executable; PENDRA_BIN
# points at another build). Pass --node-only to skip the webview.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
[ -d node_modules ] || npm ci
npx tsx ../bench/terminal-render/cpu.mts
[ "${1:-}" = "--node-only" ] && exit 0
cd "$here/../.."
exec node bench/terminal-render/webview.mjs
