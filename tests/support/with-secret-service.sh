#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a temporary HOME, a private
# D-Bus session and an unlocked gnome-keyring (secrets component only).
set -euo pipefail
home=$(mktemp -d /tmp/tolvek-keyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  eval "$(echo -n tolvek-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  export TOLVEK_SECRET_SERVICE=1
  "$@"
  status=$?
  exit $status
' bash "$@"
