#!/usr/bin/env bash
# Runs a command on a private session bus where python3-dbusmock's notification daemon answers
# and writes every call it gets to the file named by PENDRA_TEST_NOTIFICATION_LOG, so tests of
# notifications never reach the user's own desktop.
#
#   with_notification_bus.sh <command> [args...]
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pendra-notify-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export PENDRA_TEST_NOTIFICATION_LOG=$scratch/notifications.log
unset DBUS_SESSION_BUS_ADDRESS
# Debian's python3, where python3-dbusmock is installed (another python3 may come first on PATH).
dbus-run-session -- bash -c '
  /usr/bin/python3 -m dbusmock --template notification_daemon -l "$PENDRA_TEST_NOTIFICATION_LOG" &
  mock=$!
  for _ in $(seq 200); do
    gdbus introspect --session --dest org.freedesktop.Notifications \
      --object-path /org/freedesktop/Notifications >/dev/null 2>&1 && break
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$mock"
  wait "$mock" 2>/dev/null || true
  exit "$status"' with-notification-bus "$@"
