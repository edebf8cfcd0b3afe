#!/usr/bin/env bash
# The real program records a network video source chosen in its saved input
# setting: an NDI source (the fake libndi.so found through LD_LIBRARY_PATH) or
# an OMT source (the fake libomt.so in the build tree's frameworks folder),
# each playing moving bars at 640 × 360 with a 440 Hz tone (the synthetic
# microphone plays 1 kHz). `/tolvek/start`
# and `/tolvek/stop` on the OSC control port frame a few seconds; ffprobe
# finds a video and an audio stream, and a frame of the
# movie shows the red and blue bars (no camera pattern) and its sound the
# tone.
# Usage: network_input_recording_test.sh <tolvek> ndi|omt <fake ndi folder>
set -euo pipefail
binary=$1 kind=$2 ndi_folder=$3
work=$(mktemp -d)
source "$(dirname "$0")/crash-lib.sh"
app_pid=
cleanup() {
  local status=$?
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
case $kind in
  ndi)
    osc_port=3187
    export LD_LIBRARY_PATH=$ndi_folder${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    export TOLVEK_FAKE_NDI_LIVE_SOURCE="Stage Cam"
    selection='"cameraInputSource": "ndi", "selectedNDISourceName": "Stage Cam"'
    ;;
  omt)
    osc_port=3188
    frameworks=$(dirname "$binary")/../lib/tolvek/frameworks
    [ -f "$frameworks/libomt.so" ] || fail "no fake libomt.so in $frameworks"
    export TOLVEK_FAKE_OMT_LIVE_SOURCE="Studio PC (Camera 1)"
    selection='"cameraInputSource": "omt", "selectedOMTSourceAddress": "Studio PC (Camera 1)"'
    ;;
  *) echo "unknown kind $kind"; exit 2 ;;
esac
cat > "$XDG_CONFIG_HOME/Tolvek/Tolvek.json" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "useInternalMicForExtRecording": false, $selection}
JSON
videos=$XDG_DOCUMENTS_DIR/Tolvek/Videos

(with_core_dumps "$binary") > "$work/out.txt" 2>&1 &
app_pid=$!

wait_for() {  # seconds, command...
  local tries=$(( $1 * 10 )) i; shift
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
listening_udp() { ss -Hlun "sport = :$osc_port" | grep -q .; }
movies() { find "$videos" -name '*.mov' 2>/dev/null; }
has_movie() { [ -n "$(movies)" ]; }
wait_for 30 listening_udp || fail "the OSC control server does not listen on $osc_port"
# The session gets ready and the source connects within a few seconds.
sleep 4

oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 has_movie || fail "no movie appeared in $videos after /tolvek/start"
sleep 5
oscsend 127.0.0.1 "$osc_port" /tolvek/stop

duration_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }
finished() {
  local file d files
  mapfile -t files < <(movies)
  for file in "${files[@]}"; do
    d=$(duration_of "$file") || continue
    [ -n "$d" ] && [ "$d" != N/A ] && return 0
  done
  return 1
}
wait_for 20 finished || fail "no complete movie after /tolvek/stop: $(movies)"
kill -0 "$app_pid" || fail "the program exited"

# The main file: the largest movie (a clean copy may sit beside it).
main=$(find "$videos" -name '*.mov' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$main")
audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 "$main" | head -1)
d=$(duration_of "$main")
echo "$(basename "$main"): ${d}s, video $size, audio ${audio:-none}"
[ "$audio" = audio ] || fail "the movie has no audio stream"
awk -v d="$d" 'BEGIN { exit !(d >= 3 && d <= 15) }' || fail "duration $d s"
# The source's tone, not the microphone's: 440 Hz dominates a second of sound.
ffmpeg -v error -ss 1 -t 1 -i "$main" -map 0:a:0 -ac 1 -ar 48000 -f f32le "$work/sound.raw"
python3 - "$work/sound.raw" <<'PY' || fail "the sound is not the source's 440 Hz tone"
import array, cmath, math, sys
s = array.array('f', open(sys.argv[1], 'rb').read())[:4800]
def power(f):
    return abs(sum(v * cmath.exp(-2j * math.pi * f * i / 48000) for i, v in enumerate(s)))
p1k, p440, p3k = power(1000), power(440), power(3000)
print(f"tone power: 1 kHz {p1k:.1f}, 440 Hz {p440:.1f}, 3 kHz {p3k:.1f}")
sys.exit(0 if p440 > 50 and p440 > 10 * max(p1k, p3k) else 1)
PY

# A frame from the middle shows the source's stripes, red and blue in turn
# across the picture (whatever size the recording format gives it).
ffmpeg -v error -ss 2 -i "$main" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/frame.rgb"
python3 - "$work/frame.rgb" "${size%x*}" "${size#*x}" <<'PY' || fail "the frame does not show the source's bars"
import sys
data = open(sys.argv[1], 'rb').read()
w, h = int(sys.argv[2]), int(sys.argv[3])
y = h // 2
colours = []
for x in range(0, w, 2):
    r, g, b = data[(y * w + x) * 3:(y * w + x) * 3 + 3]
    c = 'r' if r > 200 and g < 60 and b < 60 else 'b' if b > 200 and g < 60 and r < 60 else '.'
    if c != '.' and (not colours or colours[-1] != c): colours.append(c)
print(f"row {y} of {w}x{h}: {''.join(colours)}")
sys.exit(0 if len(colours) >= 6 else 1)
PY

kill -TERM "$app_pid"
for ((i = 0; i < 100; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
echo "PASS"
