#!/usr/bin/env bash
# Sets up what is missing, builds, and starts pendra.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "pendra needs a graphical session (DISPLAY is not set)." >&2
  echo "Without one, run it in a virtual display: xvfb-run -a $root/build/pendra" >&2
  exit 1
fi
exec "$root/build/pendra" "$@"
