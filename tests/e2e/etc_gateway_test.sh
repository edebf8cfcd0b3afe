#!/usr/bin/env bash
# The real program as an ETC Response timecode gateway (timecode source
# "ETC Response", RX ID 3, verbose switch on) on one side of a veth pair, the
# fake ETC console in a namespace of its own on the other: the console finds
# the gateway by SLP, joins it in an SDT session and sends SMPTE timecode
# 01:02:03:04; the program prints "timecode decoded 01:02:03:04".
#
# Runs in a network namespace of its own (tests/support/in-private-netns.sh)
# as root, which may bind the SLP port 427.
set -uo pipefail
binary=$1
helpers=$2
console_program=$3
source "$(dirname "$0")/e2e-lib.sh"

[ "$(id -u)" = 0 ] || { echo "SKIP: needs root inside the test namespace"; exit 0; }
namespace=tvk-e2e-console-$$
cleanup_network() {
  ip netns del "$namespace" 2> /dev/null
  ip link del tvk-e2e-gw 2> /dev/null
}
cleanup_steps+=(cleanup_network)
ip netns add "$namespace" || fail "cannot add a network namespace"
ip link add tvk-e2e-gw type veth peer name tvk-e2e-con || fail "cannot add a veth pair"
ip link set tvk-e2e-con netns "$namespace"
ip addr add 192.0.2.1/24 dev tvk-e2e-gw
ip link set tvk-e2e-gw up
ip netns exec "$namespace" ip addr add 192.0.2.2/24 dev tvk-e2e-con
ip netns exec "$namespace" ip addr add 192.0.2.3/24 dev tvk-e2e-con
ip netns exec "$namespace" ip link set tvk-e2e-con up
ip netns exec "$namespace" ip link set lo up
ip netns exec "$namespace" ip route add 224.0.0.0/4 dev tvk-e2e-con
ip route replace 224.0.0.0/4 dev tvk-e2e-gw
wait_for 5 bash -c "ip -o link show tvk-e2e-gw | grep -q LOWER_UP" || fail "the veth pair did not come up"

cat > "$settings_file" <<JSON
{"oscControlEnabled": false, "webInterfaceEnabled": false,
 "timecodeInputSource": 4, "timecodeRxID": 3, "etcResponseGatewayType": 0}
JSON

start_program --etc-response-gw-verbose
wait_for 30 listening_udp 427 || fail "the gateway does not listen on the SLP port 427"
wait_for 10 listening_udp 5568 || fail "the gateway does not listen on the ACN port 5568"

ip netns exec "$namespace" "$console_program" session 192.0.2.1 192.0.2.2 192.0.2.3 4 > "$work/console.txt" 2>&1 ||
  fail "the fake console failed"
grep -q "^joined accept=yes reciprocal=yes" "$work/console.txt" || fail "the console did not join the gateway"
wait_for 5 grep -q "timecode decoded 01:02:03:04" "$work/program.txt" ||
  fail "the program did not decode the console's timecode"
grep "timecode decoded" "$work/program.txt" | head -3
stop_program
echo "PASS"
