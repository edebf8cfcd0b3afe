#!/usr/bin/env bash
# The whole road of a show through the real program: a fresh home whose
# settings point the primary console link at the fake console on loopback;
# the program connects (its JSON status says so), the clean file is switched
# on by the stored setting (E2E_STORED_CLEAN=0: by remote command),
# a remote "/tolvek/start" records, the console fires three cues at known times, "/tolvek/stop"
# finishes both files (overlaid and clean). Then the files are checked with
# the independent tools: their names and folder, both video streams, the
# chapters and timed-metadata entries of the cues (ffprobe, exiftool), and
# frames taken a moment after each cue show that cue's row as the overlay
# renderer draws it (pixel probes against tolvek-overlay-probe's picture).
#
# Under an X server of its own (Xvfb, when installed) the window is
# screenshotted with a cue on the overlay; the screenshot is kept in
# <build>/artifacts/e2e/, and the recording is started from the window (the
# record command's menu shortcut, pressed with xdotool); E2E_LOCAL_START=0, or
# no X server, starts it by OSC.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3087
eos_port=8000
# The clean file comes from the stored setting alone (the start-up wiring
# copies it into the view model); E2E_STORED_CLEAN=0: the remote command
# switches it on.
stored_clean=false
[ "${E2E_STORED_CLEAN:-1}" = 1 ] && stored_clean=true
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1,
 "recordCleanVideo": $stored_clean, "recordingVideoResolution": "r1080p",
 "showName": "Hamlet 007", "showNumber": "7"}
JSON

# An X server of its own, so the window can be screenshotted.
command -v import > /dev/null && start_xvfb || echo "no Xvfb or ImageMagick: running offscreen without a screenshot"

# The console, driven through a pipe.
mkfifo "$work/console.in"
"$helpers/tolvek-fake-console" "$eos_port" < "$work/console.in" > "$work/console.txt" 2>&1 &
peer_pids+=($!)
exec 3> "$work/console.in"
console() { echo "$*" >&3; }
wait_for 10 grep -q "^listening $eos_port" "$work/console.txt" || fail "the fake console does not listen"

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
json=$(status_json "$osc_port") || fail "no JSON status"
[ "$(jq -r .eos.connected <<<"$json")" = true ] || fail "the status does not say connected: $json"
echo "connected: $(jq -c .eos <<<"$json")"
# The clean file is switched on by remote command; the setting is stored.
if [ "$stored_clean" = false ]; then
  switch_clean_file_on "$osc_port"
  wait_for 5 bash -c "jq -e '.recordCleanVideo == true' '$settings_file' > /dev/null" ||
    fail "the clean-file setting was not stored"
fi

# A local start presses the record command's shortcut in the window.
local_start() {
  local window
  window=$(xdotool search --sync --onlyvisible --name '^Tolvek$' | head -1) || return 1
  xdotool windowfocus --sync "$window" key --window "$window" ctrl+r
}
sleep 1  # the camera's first frames
started_at=$(date +%s)
if [ "${E2E_LOCAL_START:-1}" = 1 ] && [ -n "$display" ]; then
  local_start || fail "could not press the record shortcut in the window"
else
  oscsend 127.0.0.1 "$osc_port" /tolvek/start
fi
wait_for 30 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
recording() { [ "$(status_json "$osc_port" | jq -r .rec.recording)" = true ]; }
wait_for 30 recording || fail "the status does not say recording"
wait_for 60 recorded_for "$osc_port" 1 || fail "the recording does not run"

# Three cues, 2.5 s apart (the show's pace, not a wait for an effect).
# Labels of different lengths: each row differs from the others.
cues=("11 Dawn" "12 Midday Sun" "13 Blackout Slow")
for cue in "${cues[@]}"; do
  console fire "$cue"
  sleep 2.5
done
if [ -n "$display" ]; then
  import -window root "$artifacts/show-road-window.png" 2> /dev/null ||
    echo "could not take the screenshot"
fi
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 90 movies_finished 2 || fail "both movies did not finish: $(movies)"
kill -0 "$app_pid" || fail "the program exited"
[ "$(grep -c '^fired ' "$work/console.txt")" = 3 ] || fail "the console did not fire three cues"

# Names and folder: "<yyyy-MM-dd HH-mm-ss> <EEE> 007 Hamlet Tolvek[ Clean].mov"
# in Videos/Hamlet 007/<yyyy-MM-dd>.
mapfile -t files < <(movies)
[ "${#files[@]}" = 2 ] || fail "expected two movies, found: ${files[*]}"
main= clean=
for file in "${files[@]}"; do
  case "$file" in
    *" Tolvek Clean.mov") clean=$file ;;
    *" Tolvek.mov") main=$file ;;
  esac
done
[ -n "$main" ] && [ -n "$clean" ] || fail "no main and clean pair: ${files[*]}"
name=$(basename "$main")
[[ "$name" =~ ^([0-9]{4}-[0-9]{2}-[0-9]{2})\ ([0-9]{2})-([0-9]{2})-([0-9]{2})\ (Mon|Tue|Wed|Thu|Fri|Sat|Sun)\ 007\ Hamlet\ Tolvek\.mov$ ]] ||
  fail "main file name: $name"
day=${BASH_REMATCH[1]} weekday=${BASH_REMATCH[5]}
stamp=$(date -d "$day ${BASH_REMATCH[2]}:${BASH_REMATCH[3]}:${BASH_REMATCH[4]}" +%s)
(( stamp >= started_at - 1 && stamp <= started_at + 30 )) || fail "the name's time $stamp is not the start $started_at"
[ "$(date -d "$day" +%a)" = "$weekday" ] || fail "weekday $weekday is not that of $day"
[ "$(basename "$clean")" = "${name%.mov} Clean.mov" ] || fail "clean file name: $(basename "$clean")"
[ "$(dirname "$main")" = "$videos/Hamlet 007/$day" ] || fail "folder: $(dirname "$main")"
[ "$(dirname "$clean")" = "$(dirname "$main")" ] || fail "the clean file lies elsewhere"

# Streams: video in both, the timed-metadata track in both, chapters in the main file.
for file in "$main" "$clean"; do
  streams=$(ffprobe -v error -show_streams -of json "$file") || fail "ffprobe cannot read $(basename "$file")"
  [ "$(jq '[.streams[] | select(.codec_type == "video")] | length' <<<"$streams")" = 1 ] ||
    fail "no video stream in $(basename "$file")"
  jq -e '[.streams[] | select(.codec_tag_string == "mebx")] | length == 1' <<<"$streams" > /dev/null ||
    fail "no timed-metadata track in $(basename "$file")"
  plays "$file" || fail "$(basename "$file") does not decode cleanly"
done
chapters=$(ffprobe -v error -show_chapters -of json "$main")
mapfile -t titles < <(jq -r '.chapters[].tags.title' <<<"$chapters")
mapfile -t starts < <(jq -r '.chapters[].start_time' <<<"$chapters")
[ "${#titles[@]}" = 3 ] || fail "expected three chapters: ${titles[*]}"
for i in 0 1 2; do
  read -r number label <<<"${cues[$i]}"
  [[ "${titles[$i]}" == "Q$number - $number $label"* ]] || fail "chapter $i: ${titles[$i]}"
done
# The chapters follow the cues, which were fired 2.5 s apart (a loaded
# machine may take a while over any of them).
awk -v a="${starts[0]}" -v b="${starts[1]}" -v c="${starts[2]}" \
  'BEGIN { exit !(a > 0.5 && b - a > 1.0 && b - a < 6.0 && c - b > 1.0 && c - b < 6.0) }' ||
  fail "chapter starts ${starts[*]}"
entries=$(exiftool -ee -j -G3 -n "$main" | jq -r '.[0] | to_entries[] | select(.key | endswith("TimelineV1")) | .value')
for i in 0 1 2; do
  read -r number label <<<"${cues[$i]}"
  grep -qF "[1,\"1\",\"$number\"" <<<"$entries" || fail "no timed-metadata entry for cue $number: $entries"
done
echo "chapters: ${titles[*]}"

# Frames 0.8 s after each cue: the main frame is the clean frame with that
# cue's row as the renderer draws it laid over, and not with another cue's;
# the clean frame shows no row.
scores=()
for i in 0 1 2; do
  at=$(common_frame_time "$main" "$clean" "$(awk -v s="${starts[$i]}" 'BEGIN { print s + 0.8 }')")
  [ -n "$at" ] || fail "the movies share no frame 0.8 s after cue $i"
  frame_at "$main" "$at" "$work/main-$i.png" || fail "no frame at $at"
  frame_at "$clean" "$at" "$work/clean-$i.png" || fail "no clean frame at $at"
  cp "$work/main-$i.png" "$artifacts/show-road-cue-$i.png"
  cp "$work/clean-$i.png" "$artifacts/show-road-cue-$i-clean.png"
  for j in 0 1 2; do
    read -r number label <<<"${cues[$j]}"
    probe=$("$helpers/tolvek-overlay-probe" score "$work/main-$i.png" "$work/clean-$i.png" "$number" "$label" \
      "$artifacts/show-road-render-$j.png") || fail "the probe failed: $probe"
    score=$(awk '{ print $2 }' <<<"$probe")
    scores+=("frame$i/cue$j=$score")
    if [ "$i" = "$j" ]; then
      awk -v s="$score" 'BEGIN { exit !(s >= 0.85) }' || fail "frame after cue $i: its row differs: $probe (${scores[*]})"
    else
      awk -v s="$score" 'BEGIN { exit !(s <= 0.75) }' || fail "frame after cue $i shows cue $j's row: $probe (${scores[*]})"
    fi
  done
  # The clean frame against itself with the row: nothing of the row is there.
  read -r number label <<<"${cues[$i]}"
  probe=$("$helpers/tolvek-overlay-probe" score "$work/clean-$i.png" "$work/clean-$i.png" "$number" "$label")
  [[ "$probe" == "score 0.000 "* ]] || fail "the clean frame after cue $i is not clean: $probe"
done
echo "scores: ${scores[*]}"

stop_program
grep -q "Tolvek: stopped" "$work/program.txt" || fail "the object graph was not released"
echo "PASS"
