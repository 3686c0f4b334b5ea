#!/usr/bin/env bash
# Installs what pendra needs to build, run and test, and nothing that is already there.
# Debian packages come from apt-get, interface packages from the committed lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libarchive-dev libturbojpeg0-dev libbrotli-dev
  libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libfontconfig-dev
  libx11-dev libxcomposite-dev libxtst-dev libnotify-dev
  webkit2gtk-driver xvfb xauth dbus-x11 xdg-utils x11-utils xdotool openbox
  gnome-keyring dbus-daemon dbus-session-bus-common fonts-dejavu-core fonts-noto-color-emoji
  systemd
  zsh bash fish tmux vim less procps man-db
  python3-dbusmock
  openssh-server openssh-client gh
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A newer node from elsewhere counts as present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) == 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Interface packages: reinstall only when the lock file changed since the last install.
cd "$root/ui"
stamp=node_modules/.pendra-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi

# The end-to-end tests' peers and clients (the MCP SDK and Inspector), the same way.
cd "$root/e2e"
stamp=node_modules/.pendra-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
