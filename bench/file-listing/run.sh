#!/usr/bin/env bash
# Builds and runs the file-listing benchmark beside ripgrep (installed here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v rg >/dev/null; then
  sudo=""
  [[ $(id -u) == 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends ripgrep
fi
cmake --build "$root/build" --target file_listing_bench
exec "$root/build/bench/file-listing/file_listing_bench" "$@"
