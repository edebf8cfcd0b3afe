#!/usr/bin/env bash
# Runs a command with a home of its own: HOME, the XDG folders, the runtime
# folder and TMPDIR all point into a fresh temporary folder, which is removed
# when the command ends. Every test runs this way (tolvek_add_test), so no test
# reads the user's settings or writes into the user's Documents, caches or
# keyrings, and what a test leaves in its temporary files goes with it.
set -uo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-home.XXXXXX") || exit 1
cleanup() { rm -rf "$home"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" XDG_DOCUMENTS_DIR="$home/Documents"
export TMPDIR="$home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_DOCUMENTS_DIR" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Programs that read the user folders from the file rather than the variable.
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$XDG_DOCUMENTS_DIR" > "$XDG_CONFIG_HOME/user-dirs.dirs"
# The session bus of the caller belongs to the caller's home.
unset DBUS_SESSION_BUS_ADDRESS

# Not exec: the trap must outlive the command to remove the folder.
"$@"
