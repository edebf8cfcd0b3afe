#!/usr/bin/env bash
# Runs a command inside the private network namespace that scripts/test.sh
# made: brings loopback up, routes multicast and broadcast to it, and starts the
# system D-Bus and avahi-daemon (loopback only) for DNS-SD tests. Private
# mounts keep their sockets away from the host's.
#
# HOME is a sentinel: an empty folder of its own, watched by the suite's home
# canary (tests/support/home-canary.sh). Each test runs in a home of its own
# (tests/support/isolated-home.sh), so a test that writes into the sentinel
# escaped that isolation and would have written into the user's home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# sysfs shows the interfaces of the namespace that mounted it: mount our own.
mount -t sysfs sysfs /sys

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
ip route add broadcast 255.255.255.255 dev lo table local 2>/dev/null || true

sentinel=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-sentinel-home.XXXXXX")
export HOME="$sentinel" TOLVEK_SENTINEL_HOME="$sentinel"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR XDG_DOCUMENTS_DIR \
  DBUS_SESSION_BUS_ADDRESS

source "$root/tests/support/start-avahi.sh"
trap 'stop_avahi; rm -rf "$sentinel"' EXIT

status=0
"$@" || status=$?
exit $status
