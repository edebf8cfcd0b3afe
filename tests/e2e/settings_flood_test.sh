#!/usr/bin/env bash
# A flood of title commands (a console macro, a looping script) reaches the
# real program over OSC; the program goes on answering its status, and the
# last title is in the settings file once it has quit on SIGTERM.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3107
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false, "showName": "Before"}
JSON

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"

# 1,000 title commands in about a second, from one sender.
python3 - "$osc_port" <<'PY' || fail "the flood could not be sent"
import socket, sys, time
def padded(b):
    return b + b"\0" * (4 - len(b) % 4)
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
for i in range(1000):
    sender.sendto(padded(b"/tolvek/show/title/Flood-%d" % i) + padded(b","), ("127.0.0.1", int(sys.argv[1])))
    while time.monotonic() < start + (i + 1) / 1000:
        pass
PY
json=$(status_json "$osc_port") || fail "no status during the flood's aftermath"
# A datagram the loaded machine dropped on the way: the last title once more.
last_title_shown() {
  [ "$(status_json "$osc_port" | jq -r .show.title)" = Flood-999 ] && return 0
  oscsend 127.0.0.1 "$osc_port" /tolvek/show/title/Flood-999
  return 1
}
wait_for 60 last_title_shown || fail "the program does not show the last title: $(status_json "$osc_port")"
stop_program
jq -e '.showName == "Flood-999"' "$settings_file" > /dev/null ||
  fail "the last title is not in the settings file after quit: $(jq -c .showName "$settings_file")"
echo "PASS"
