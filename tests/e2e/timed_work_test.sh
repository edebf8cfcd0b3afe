#!/usr/bin/env bash
# The program's timed work on the system clock, in a network namespace of
# its own (tests/support/in-private-netns.sh) with a veth pair at
# 192.0.2.1/24 beside loopback, the fake console on loopback and a discovery
# responder (tests/support/fake_eos_discovery.py) on the veth's address:
# - "/tolvek/snap" takes one photo into CueSnaps/, and with Cue Snaps on the
#   completion of a cue takes one more (after the flash's delayed steps);
# - a marker placed by "/tolvek/mark/violet" is listed in the
#   "/tolvek/out/status/markers" reply, and is gone about 5 s later, never
#   before 4 s;
# - the launch discovery sends its burst of three "/etc/discovery/request"
#   passes about 3 s apart to the veth's broadcast address, lists the
#   responder and probes it on TCP 3037.
set -uo pipefail
binary=$1
helpers=$2
responder=$3
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3087
eos_port=8000
reply_port=39188
veth=tvk-e2e-disc
veth_up "$veth" 192.0.2.1/24 || fail "cannot add the veth pair"
cleanup_steps+=("veth_del $veth")
wait_for 5 bash -c "ip -o link show $veth | grep -q LOWER_UP" || fail "the veth pair did not come up"
python3 "$responder" --bind 192.0.2.1 > "$work/responder.txt" 2>&1 &
peer_pids+=($!)
wait_for 10 grep -q '^ready' "$work/responder.txt" || fail "the discovery responder is not ready"
start_fake_console "$eos_port"
oscdump -L "$reply_port" > "$work/replies.txt" 2>&1 &
peer_pids+=($!)
wait_for 5 listening_udp "$reply_port" || fail "oscdump does not listen on $reply_port"

cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1, "eosCueSnaps": true}
JSON
start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"

# The arguments of a fresh "/tolvek/out/status/markers" reply (oscdump
# prints: [time tag] /tolvek/out/status/markers ss "label" "colour" ...).
markers_reply() {
  local before attempt
  before=$(grep -c '/tolvek/out/status/markers' "$work/replies.txt")
  for attempt in 1 2 3; do
    oscsend 127.0.0.1 "$osc_port" /tolvek/status i "$reply_port"
    wait_for 2 bash -c "[ \$(grep -c /tolvek/out/status/markers '$work/replies.txt') -gt $before ]" && break
  done
  [ "$(grep -c '/tolvek/out/status/markers' "$work/replies.txt")" -gt "$before" ] || return 1
  grep '/tolvek/out/status/markers' "$work/replies.txt" | tail -1 | sed 's|^.*/tolvek/out/status/markers||'
}
snaps=$XDG_DOCUMENTS_DIR/Tolvek/CueSnaps
photo_count() { find "$snaps" -type f -name '*.jpg' 2> /dev/null | wc -l; }
photos_at_least() { [ "$(photo_count)" -ge "$1" ]; }
now() { date +%s.%N; }

# A photo needs a camera frame: a snap sent before the first one takes
# nothing, and is sent again.
wait_for 30 grep -q 'Capture session started' "$work/program.txt" || fail "the capture session did not start"
snaps_sent=0
for ((attempt = 0; attempt < 3; attempt++)); do
  oscsend 127.0.0.1 "$osc_port" /tolvek/snap
  snaps_sent=$((snaps_sent + 1))
  wait_for 10 photos_at_least 1 && break
done
photos_at_least 1 || fail "no photo under CueSnaps/ after /tolvek/snap"
snap_photos=$(photo_count)
[ "$snap_photos" -le "$snaps_sent" ] || fail "$snaps_sent snaps took $snap_photos photos"
# A camera's photo carries the time it was taken, with its offset from UTC.
photo=$(find "$snaps" -type f -name '*.jpg' | head -1)
taken=$(exiftool -s3 -DateTimeOriginal "$photo")
offset=$(exiftool -s3 -OffsetTimeOriginal "$photo")
echo "photo taken $taken $offset"
[[ "$taken" =~ ^$(date +%Y:%m:%d)\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "the photo's DateTimeOriginal is '$taken'"
[[ "$offset" =~ ^[+-][0-9]{2}:[0-9]{2}$ ]] || fail "the photo's OffsetTimeOriginal is '$offset'"

# The first cue completes with no cue before it (no Cue Snap); the second
# takes one.
debug_log=$XDG_DOCUMENTS_DIR/tolvek-userdebug.log
console fire 1 Preset
wait_for 20 grep -qF ' 1, Preset, ' "$debug_log" || fail "the program did not receive cue 1"
console fire 2 Sunrise
wait_for 20 photos_at_least $((snap_photos + 1)) || fail "no photo at the completion of cue 2 with Cue Snaps on"

# The marker: listed, then gone; "gone" is the send time of the first query
# whose reply no longer lists it.
marked_at=$(now)
oscsend 127.0.0.1 "$osc_port" /tolvek/mark/violet s "Timed"
listed() { markers_reply | grep -q '"Timed"'; }
wait_for 10 listed || fail "the marker is not listed: $(markers_reply)"
gone_at=
while awk -v t="$(now)" -v m="$marked_at" 'BEGIN { exit !(t - m < 30) }'; do
  sent=$(now)
  reply=$(markers_reply) || fail "no markers reply"
  if ! grep -q '"Timed"' <<<"$reply"; then gone_at=$sent; break; fi
  sleep 0.2
done
[ -n "$gone_at" ] || fail "the marker is still listed 30 s after it was placed"
lifetime=$(awk -v g="$gone_at" -v m="$marked_at" 'BEGIN { printf "%.2f", g - m }')
echo "marker gone after ${lifetime} s"
awk -v l="$lifetime" 'BEGIN { exit !(l >= 4.0) }' || fail "the marker went after ${lifetime} s, before 4 s"
# 5 s, and the replies' way on a loaded machine.
awk -v l="$lifetime" 'BEGIN { exit !(l <= 12.0) }' || fail "the marker went only after ${lifetime} s"

# One photo each: nothing more came while the marker lived.
[ "$(photo_count)" = $((snap_photos + 1)) ] || fail "expected $((snap_photos + 1)) photos, found: $(find "$snaps" -type f)"

# The discovery burst: three passes about 3 s apart, each a request of the
# client port 3035 named "Tolvek"; the reply lists the responder, which the
# program then probes.
wait_for 20 bash -c "[ \$(grep -c '^request ' '$work/responder.txt') -ge 3 ]" ||
  fail "the responder did not get three discovery requests: $(cat "$work/responder.txt")"
grep '^request ' "$work/responder.txt" | grep -vq ' 3035 Tolvek$' &&
  fail "a discovery request does not name client port 3035 and Tolvek: $(cat "$work/responder.txt")"
# (The window's first activation may start the burst afresh: three
# requests in a row about 3 s apart, waited for as a whole, since the
# restarted burst ends 6 s after the third request of all.)
three_passes_apart() {
  grep '^request ' "$work/responder.txt" |
    awk 'NR > 1 { gap = $2 - last; run = (gap >= 2.5 && gap <= 10) ? run + 1 : 0; if (run >= 2) found = 1 }
         { last = $2 } END { exit !found }'
}
wait_for 20 three_passes_apart ||
  fail "no three discovery passes about 3 s apart: $(grep '^request ' "$work/responder.txt")"
wait_for 20 grep -q '^probe /eos/get/session' "$work/responder.txt" ||
  fail "the program did not list and probe the responder: $(cat "$work/responder.txt")"
stop_program
echo "PASS"
