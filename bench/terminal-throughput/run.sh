#!/usr/bin/env bash
# Terminal engine throughput against @xterm/headless. Extra arguments go to the benchmark:
#   --dir DIR      use streams already generated there (else a temporary folder is made)
#   --mib N        size of each generated stream (32 by default)
#   --cases a,b    only these streams
#   --runs N       runs per engine and stream; the median is reported (5 by default)
#   --cols N       the engines' width (120 by default, the streams')
#   --base DIR     also run another tree's engine (its ui/terminal/core) and print how many
#                  times faster this tree's is
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
[ -d node_modules ] || npm ci
exec npx tsx ../bench/terminal-throughput/bench.mts "$@"
