#!/usr/bin/env bash
# Runs a command in a network and mount namespace of its own that has, beside
# loopback, one LAN address: a veth pair (tvk-lan0 with 192.0.2.10/24, its
# peer tvk-lan1 up without an address; TEST-NET-1, routed nowhere) and an
# avahi-daemon of its own that serves tvk-lan0 alone, so DNS-SD resolves this
# host to 192.0.2.10 and never to 127.0.0.1. TOLVEK_TEST_LAN_ADDRESS names the
# address. Needs root, as inside scripts/in-netns.sh; elsewhere the command
# runs as it is, without the variable, and skips what needs the LAN.
set -euo pipefail
support=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ] || ! unshare --net --mount --propagation private true 2>/dev/null; then
  exec "$@"
fi
exec unshare --net --mount --propagation private -- bash -c '
  set -euo pipefail
  support=$1
  shift
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip link add tvk-lan0 type veth peer name tvk-lan1
  ip addr add 192.0.2.10/24 dev tvk-lan0
  ip link set tvk-lan0 multicast on
  ip link set tvk-lan1 up
  ip link set tvk-lan0 up
  ip route add 224.0.0.0/4 dev tvk-lan0
  export TOLVEK_AVAHI_EXPECTED_INTERFACES="lo tvk-lan0 tvk-lan1" TOLVEK_AVAHI_INTERFACES=tvk-lan0
  source "$support/start-avahi.sh"
  trap stop_avahi EXIT
  export TOLVEK_TEST_LAN_ADDRESS=192.0.2.10
  status=0
  "$@" || status=$?
  exit $status' _ "$support" "$@"
