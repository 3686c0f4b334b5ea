#!/usr/bin/env bash
# Installs what the pendra-beside-alacritty benchmark compares with: Debian's alacritty.
# (MiniBrowser comes with the webview's own package, which the build already needs.)
set -euo pipefail
if ! command -v alacritty >/dev/null; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y alacritty
fi
