#!/usr/bin/env bash
# Streaming throughput of the assistant's provider clients beside the official clients.
#   --tokens N   answer pieces per answer (100000 by default)
#   --runs N     measured runs per client; the median is printed (5 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
[ -d node_modules ] || npm ci
exec npx tsx ../bench/ai-stream/bench.mts "$@"
