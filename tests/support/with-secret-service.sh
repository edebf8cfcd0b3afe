#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a temporary HOME, a private
# D-Bus session and an unlocked gnome-keyring (secrets component only). The
# keyring's folder is removed when the command ends.
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-keyring.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Not exec: the trap must outlive the session to remove the keyring. The
# keyring daemon leaves with the session bus; it is stopped here in case it
# outlives it, so that nothing writes into the folder as it is removed.
dbus-run-session -- bash -c '
  eval "$(echo -n tolvek-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  export TOLVEK_SECRET_SERVICE=1
  status=0
  "$@" || status=$?
  keyring=$(dbus-send --session --dest=org.freedesktop.DBus --print-reply=literal / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null)
  keyring=${keyring##* }
  [ -n "$keyring" ] && kill "$keyring" 2>/dev/null
  exit $status
' bash "$@"
