#!/usr/bin/env bash
# Runs a test in a network namespace of its own, nested in the suite's one:
# only loopback, up, with multicast routed to it. Tests that add interfaces
# (veth pairs to a second host) run this way, so the interfaces they add are
# never seen by the tests running beside them.
set -euo pipefail
exec unshare --net -- bash -c '
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  exec "$@"' _ "$@"
