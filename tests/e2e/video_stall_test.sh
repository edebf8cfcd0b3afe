#!/usr/bin/env bash
# A video source that stalls while recording: the real program records the
# fake NDI source (moving bars and a tone), whose picture stops while a
# file exists (its sound goes on). Within a few seconds the OSC status reply
# and the web remote's status carry the warning, the user debug log has its
# line and the window shows it (a screenshot under Xvfb); it clears once
# frames come back, and the finished movie keeps its timing: its picture
# lasts as long as the recording ran (the last frame before the gap fills it).
# Usage: video_stall_test.sh <tolvek> <helpers> <fake ndi folder>
set -uo pipefail
binary=$1
helpers=$2
ndi_folder=$3
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3189
web_port=8087
export LD_LIBRARY_PATH=$ndi_folder${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export TOLVEK_FAKE_NDI_LIVE_SOURCE="Stage Cam"
export TOLVEK_FAKE_NDI_PAUSE_FILE=$work/picture-paused
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": true,
 "useInternalMicForExtRecording": false, "cameraInputSource": "ndi", "selectedNDISourceName": "Stage Cam"}
JSON
debug_log=$XDG_DOCUMENTS_DIR/tolvek-userdebug.log

start_xvfb || echo "no Xvfb: running offscreen"
start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 30 listening_tcp "$web_port" || fail "the web remote does not listen on $web_port"

rec_seconds() { status_json "$osc_port" | jq -r '.rec.rec_sec // 0'; }
warning() { status_json "$osc_port" | jq -r '.rec.warning // empty'; }
recording_for() { [ "$(rec_seconds)" -ge "$1" ] 2>/dev/null; }
# The source connects within a few seconds; a start before its first frame
# is not confirmed, so the start is sent again until the timer runs.
started() { oscsend 127.0.0.1 "$osc_port" /tolvek/start; wait_for 5 recording_for 1; }
wait_for 60 started || fail "the recording of the NDI source did not start"
wait_for 20 recording_for 3 || fail "the recording timer does not run"
[ -z "$(warning)" ] || fail "a warning while frames arrive: $(warning)"

touch "$TOLVEK_FAKE_NDI_PAUSE_FILE"
has_warning() { [ -n "$(warning)" ]; }
wait_for 20 has_warning || fail "no warning in the status reply while the picture stalls"
text=$(warning)
echo "warning: $text"
grep -q "No picture from the network video source" <<< "$text" || fail "unexpected warning: $text"
wait_for 10 grep -q "the video source has stalled" "$debug_log" || fail "no stall line in the user debug log"
web_status=$(curl -sN --max-time 4 "http://127.0.0.1:$web_port/status" 2>/dev/null)
grep -q '"warning":"No picture from the network video source' <<< "$web_status" ||
  fail "the web remote's status has no warning: ${web_status:0:400}"
if [ -n "$display" ] && command -v import > /dev/null; then
  import -window root "$artifacts/video-stall-warning.png" 2> /dev/null || true
fi

rm -f "$TOLVEK_FAKE_NDI_PAUSE_FILE"
no_warning() { [ -z "$(warning)" ]; }
wait_for 20 no_warning || fail "the warning stays after the picture came back"
wait_for 10 grep -q "Video frames arrive again" "$debug_log" || fail "no line in the user debug log at the return"
now=$(rec_seconds)
wait_for 20 recording_for $((now + 2)) || fail "the recording timer stopped"
ran=$(rec_seconds)
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 30 movies_finished 1 || fail "the recording did not finish: $(movies)"
file=$(movies | head -1)
stream_duration() {
  ffprobe -v error -select_streams "$2" -show_entries stream=duration -of csv=p=0 "$1" 2>/dev/null | head -1
}
video=$(stream_duration "$file" v:0)
audio=$(stream_duration "$file" a:0)
# The picture ends at its last frame, which may have come up to one frame
# interval before the stop: on a machine so busy that only a few frames a
# second get through (the thread sanitizer's suite), that is most of a second.
last_interval=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$file" 2>/dev/null |
  sort -g | tail -2 | awk 'NR == 1 { p = $1 } NR == 2 { print $1 - p }')
last_interval=${last_interval:-0}
echo "movie: video ${video}s, audio ${audio}s, the timer at ${ran}s before the stop, last frame interval ${last_interval}s"
awk -v v="$video" -v r="$ran" -v i="$last_interval" 'BEGIN { exit !(v >= r - 0.5 - i) }' ||
  fail "the picture (${video}s) does not span the recording (${ran}s): the gap was cut out"
awk -v a="$audio" 'BEGIN { exit !(a > 4) }' || fail "the sound (${audio}s) is missing"
# Every picture decodes (ffprobe: the null muxer of ffmpeg would complain of
# the network source's uneven frame times, which are not the movie's fault).
errors=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file" 2>&1 >/dev/null)
[ -z "$errors" ] || fail "the movie's picture does not decode: ${errors:0:400}"
stop_program
echo "PASS"
