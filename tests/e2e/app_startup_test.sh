#!/usr/bin/env bash
# The real program, started as scripts/run.sh starts it (offscreen, in the
# private namespace, a fresh HOME): it comes up with every service created,
# answers a status query on its OSC control port (oscsend, oscdump), serves
# the web remote (curl) and quits cleanly on SIGTERM.
set -euo pipefail
binary=$1
work=$(mktemp -d)
source "$(dirname "$0")/crash-lib.sh"
app_pid=
dump_pid=
cleanup() {
  local status=$?
  [ -n "$dump_pid" ] && kill "$dump_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  show_crash_backtraces || status=1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- program output"; cat "$work/out.txt" || true; exit 1; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_DOCUMENTS_DIR=$work/home/Documents
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/Tolvek" "$XDG_DOCUMENTS_DIR"
osc_port=3097
web_port=8087
# OSC control on its own port, the web remote on.
cat > "$XDG_CONFIG_HOME/Tolvek/Tolvek.json" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": true}
JSON

(with_core_dumps "$binary") > "$work/out.txt" 2>&1 &
app_pid=$!

wait_for() {  # seconds, command...
  local tries=$(( $1 * 10 )); shift
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
listening_udp() { ss -Hlun "sport = :$osc_port" | grep -q .; }
listening_tcp() { ss -Hltn "sport = :$web_port" | grep -q .; }
wait_for 30 listening_udp || fail "the OSC control server does not listen on $osc_port"
wait_for 30 listening_tcp || fail "the web remote does not listen on $web_port"
kill -0 "$app_pid" || fail "the program exited"

# Status query: the reply goes to the port named in the first argument.
reply_port=39123
oscdump -L "$reply_port" > "$work/dump.txt" 2>&1 &
dump_pid=$!
wait_for 5 bash -c "ss -Hlun 'sport = :$reply_port' | grep -q ." || fail "oscdump did not start"
got_reply() { grep -q "/tolvek/out/status " "$work/dump.txt"; }
for attempt in 1 2 3; do
  oscsend 127.0.0.1 "$osc_port" /tolvek/status i "$reply_port"
  wait_for 3 got_reply && break
done
got_reply || fail "no /tolvek/out/status reply: $(cat "$work/dump.txt")"
grep -q "/tolvek/out/status/markers" "$work/dump.txt" || fail "no markers reply"
oscsend 127.0.0.1 "$osc_port" /tolvek/status/json i "$reply_port"
wait_for 3 grep -q "/tolvek/out/status/json" "$work/dump.txt" || fail "no JSON status reply"

# The web remote: the page and the command endpoint.
page=$(curl -sS --max-time 5 "http://127.0.0.1:$web_port/") || fail "curl of the page failed"
grep -qi "<html" <<<"$page" || fail "the page is not HTML"
code=$(curl -sS --max-time 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$web_port/nothing-here")
[ "$code" = 404 ] || fail "an unknown path answered $code"

# SIGTERM: the program stops within a few seconds with status 0.
kill -TERM "$app_pid"
for ((i = 0; i < 100; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "still running 10 s after SIGTERM"; fi
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
grep -q "Tolvek: stopped" "$work/out.txt" || fail "the object graph was not released"
echo "PASS"
