#!/usr/bin/env bash
# Runs a command inside the private network namespace that scripts/test.sh
# made: brings loopback up, routes multicast and broadcast to it, and starts the
# system D-Bus and avahi-daemon (loopback only) for DNS-SD tests. Private
# mounts keep their sockets away from the host's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# sysfs shows the interfaces of the namespace that mounted it: mount our own.
mount -t sysfs sysfs /sys

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
ip route add broadcast 255.255.255.255 dev lo table local 2>/dev/null || true

source "$root/tests/support/start-avahi.sh"

status=0
"$@" || status=$?
stop_avahi
exit $status
