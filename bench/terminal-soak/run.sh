#!/usr/bin/env bash
# Soak test of the terminal engine: 100 MB of mixed Unicode text, memory every 10 MB.
#   --mb N   how much to write (100 by default)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../ui"
exec node --expose-gc --import tsx ../bench/terminal-soak/soak.mts "$@"
