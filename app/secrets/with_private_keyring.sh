#!/usr/bin/env bash
# Runs a command on a private session bus where gnome-keyring serves a throw-away login keyring,
# unlocked, so tests of the secret service never touch the user's own keyrings.
#
#   with_private_keyring.sh [--home <folder>] [--without-service] <command> [args...]
#
# --without-service: the bus offers no secret service at all (nothing is started or
# activated), as on a machine without one.
# The keyring lives under the home folder given (kept, so a restarted program finds it again)
# or under a temporary one removed afterwards. Every process started here names that folder on
# its command line, so a caller can find and end them all.
set -euo pipefail
scratch=""
if [[ ${1-} == --home ]]; then
  scratch=$2
  shift 2
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/pendra-keyring-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi
without_service=0
if [[ ${1-} == --without-service ]]; then
  without_service=1
  shift
fi
export HOME=$scratch
export XDG_DATA_HOME=$scratch/.local/share XDG_RUNTIME_DIR=$scratch/.run
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR/keyring"
chmod 700 "$XDG_RUNTIME_DIR"
# No window may open to ask for a password: a locked keyring must fail, not wait for a click.
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS
bus_config=$XDG_RUNTIME_DIR/session-bus.conf
if ((without_service)); then
  # No service folders: nothing can be started on demand.
  sed -e 's#<standard_session_servicedirs */>##' /usr/share/dbus-1/session.conf >"$bus_config"
  exec dbus-run-session --config-file="$bus_config" -- "$@"
fi
cp /usr/share/dbus-1/session.conf "$bus_config"
dbus-run-session --config-file="$bus_config" -- bash -c '
  printf "%s" pendra-test-keyring |
    gnome-keyring-daemon --unlock --components=secrets --control-directory="$XDG_RUNTIME_DIR/keyring" >/dev/null
  exec "$@"' with-private-keyring "$@"
