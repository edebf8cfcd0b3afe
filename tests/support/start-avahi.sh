#!/usr/bin/env bash
# Sourced inside a private network + mount namespace: starts a system D-Bus and
# an avahi-daemon that uses only loopback (IPv4), so DNS-SD browse, resolve and
# register work between processes of the test run and nowhere else.
# Defines stop_avahi, which stops both and removes their folder. Refuses to
# run outside a namespace with only loopback.

stop_avahi() {
  [ -n "${TOLVEK_AVAHI_PID:-}" ] && kill "$TOLVEK_AVAHI_PID" 2>/dev/null || true
  [ -n "${TOLVEK_DBUS_PID:-}" ] && kill "$TOLVEK_DBUS_PID" 2>/dev/null || true
  [ -n "${TOLVEK_AVAHI_STATE:-}" ] && rm -rf "$TOLVEK_AVAHI_STATE"
  return 0
}

# A namespace with a test LAN of its own (tests/support/with-test-lan.sh) names
# the interfaces it made in TOLVEK_AVAHI_EXPECTED_INTERFACES and the ones the
# daemon serves in TOLVEK_AVAHI_INTERFACES; both default to lo alone.
start_avahi() {
  local ifaces expected=${TOLVEK_AVAHI_EXPECTED_INTERFACES:-lo}
  ifaces=$(ls /sys/class/net | tr '\n' ' ' | sed 's/ $//')
  if [ "$ifaces" != "$expected" ]; then
    echo "start-avahi: interfaces other than $expected are visible ($ifaces); not starting avahi" >&2
    return 1
  fi
  local state
  state=$(mktemp -d "${TMPDIR:-/tmp}/tolvek-avahi.XXXXXX")
  TOLVEK_AVAHI_STATE=$state
  # Private /run/dbus and /run/avahi-daemon: the host's buses stay untouched.
  mkdir -p /run/dbus /run/avahi-daemon
  mount -t tmpfs tmpfs /run/dbus
  mount -t tmpfs tmpfs /run/avahi-daemon
  cat > "$state/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat > "$state/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=${TOLVEK_AVAHI_INTERFACES:-lo}
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
  dbus-daemon --config-file="$state/dbus.conf" --fork --print-pid > "$state/dbus.pid"
  TOLVEK_DBUS_PID=$(cat "$state/dbus.pid")
  avahi-daemon -f "$state/avahi.conf" --no-drop-root --no-chroot --no-rlimits -D >/dev/null 2>&1 || true
  local i
  for i in $(seq 1 50); do
    [ -f /run/avahi-daemon/pid ] && break
    sleep 0.1
  done
  TOLVEK_AVAHI_PID=$(cat /run/avahi-daemon/pid 2>/dev/null || true)
  export TOLVEK_AVAHI_PID TOLVEK_DBUS_PID
  export AVAHI_COMPAT_NOWARN=1
  export TOLVEK_AVAHI_RUNNING=$([ -n "$TOLVEK_AVAHI_PID" ] && echo 1 || echo 0)
}

start_avahi
