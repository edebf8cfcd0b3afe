#!/usr/bin/env bash
# QLab as the lighting source of the real program: the program joins the fake
# QLab workspace on loopback (its JSON status says QLab is connected), a
# remote "/tolvek/start" records, and two QLab light cues run and finish
# there. Each becomes the running cue of cue list 1: a timed-metadata entry
# of the recording names it, and a frame after it shows its cue row as the
# overlay renderer draws it. An audio cue after them is no lighting cue.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3087
qlab_port=53000
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "lxConsoleType": "qlab", "qlabHost": "127.0.0.1", "qlabPort": $qlab_port,
 "showName": "Tempest"}
JSON

mkfifo "$work/qlab.in"
"$helpers/tolvek-fake-qlab" "$qlab_port" 8A5E7C6B-1F2D-4E3A-9B8C-7D6E5F4A3B2C "Tempest Sound" \
  < "$work/qlab.in" > "$work/qlab.txt" 2>&1 &
peer_pids+=($!)
exec 3> "$work/qlab.in"
qlab() { echo "$*" >&3; }
wait_for 10 grep -q "^listening $qlab_port" "$work/qlab.txt" || fail "the fake QLab does not listen"
qlab cue L1 21 Light 0.5 Storm Rising
qlab cue L2 22 Light 0.5 Calm Sea Wide
qlab cue A1 101 Audio 30 Thunder

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^subscribers 1" "$work/qlab.txt" || fail "the program did not join the QLab workspace"
qlab_connected() { [ "$(status_json "$osc_port" | jq -r .qlab.connected)" = true ]; }
wait_for 10 qlab_connected || fail "the status does not say QLab is connected"
switch_clean_file_on "$osc_port"

oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
# The movie is on disk from the start request; a cue before its first frame
# would fall before the recording's timeline.
wait_for 30 recorded_for "$osc_port" 1 || fail "the recording does not run"
sleep 0.5
cues=("L1 21 Storm Rising" "L2 22 Calm Sea Wide")
for cue in "${cues[@]}"; do
  read -r id number label <<<"$cue"
  qlab start "$id"
  sleep 0.6
  qlab stop "$id"
  sleep 2
done
# The audio cue after them, so its pill keeps out of the frames probed below.
qlab start A1
sleep 1
qlab stop A1
sleep 0.5
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 30 movies_finished 2 || fail "both movies did not finish: $(movies)"
mapfile -t files < <(movies)
main= clean=
for file in "${files[@]}"; do
  case "$file" in
    *" Tolvek Clean.mov") clean=$file ;;
    *" Tolvek.mov") main=$file ;;
  esac
done
[ -n "$main" ] && [ -n "$clean" ] || fail "no main and clean pair: ${files[*]}"

# The light cues in the timed metadata, as cue list 1's cues; the audio cue
# is not among them.
entries=$(exiftool -ee -j -G3 -n "$main" | jq -r '.[0] | to_entries[] | select(.key | endswith("TimelineV1")) | .value')
echo "entries: $(tr '\n' ' ' <<<"$entries")"
for cue in "${cues[@]}"; do
  read -r id number label <<<"$cue"
  grep -qF "[1,\"1\",\"$number\"" <<<"$entries" || fail "no timed-metadata entry for light cue $number"
done
grep -qF '"101"' <<<"$entries" && fail "the audio cue became a lighting cue"
# A frame after each light cue shows its row: the clean frame with the
# renderer's row laid over.
chapters=$(ffprobe -v error -show_chapters -of json "$main")
scores=()
for cue in "${cues[@]}"; do
  read -r id number label <<<"$cue"
  start=$(jq -r --arg n "Q$number " '[.chapters[] | select(.tags.title | startswith($n))][0].start_time' <<<"$chapters")
  [ -n "$start" ] && [ "$start" != null ] || fail "no chapter for light cue $number: $(jq -c '[.chapters[].tags.title]' <<<"$chapters")"
  at=$(common_frame_time "$main" "$clean" "$(awk -v s="$start" 'BEGIN { print s + 1.5 }')")
  [ -n "$at" ] || fail "the movies share no frame after light cue $number"
  frame_at "$main" "$at" "$work/main-$number.png" || fail "no frame at $at"
  frame_at "$clean" "$at" "$work/clean-$number.png" || fail "no clean frame at $at"
  cp "$work/main-$number.png" "$artifacts/qlab-light-cue-$number.png"
  probe=$("$helpers/tolvek-overlay-probe" score "$work/main-$number.png" "$work/clean-$number.png" "$number" "$label")
  score=$(awk '{ print $2 }' <<<"$probe")
  scores+=("cue$number=$score")
  awk -v s="$score" 'BEGIN { exit !(s >= 0.85) }' || fail "the frame after light cue $number: $probe"
done
echo "scores: ${scores[*]}"
stop_program
echo "PASS"
