#!/usr/bin/env bash
# The live overlay of the real program's window, under an X server of its
# own (Xvfb): the fake console on loopback fires a cue of cue list 1, the
# fake QLab workspace runs two cues that are no light cues (they become QLab
# pills), and the remote command "/tolvek/mark/violet" places a marker. A
# screenshot of the screen (ImageMagick's import) is kept in
# <build>/artifacts/e2e/live-overlay-window.png and probed where the overlay
# lays these out over the preview: the cue row at the bottom left, the pills
# under the marker row at the top left, the violet marker pill under the show
# block. Skipped without Xvfb, ImageMagick or xdotool.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

for tool in Xvfb import xdotool; do
  command -v "$tool" > /dev/null || { echo "SKIP: no $tool"; exit 77; }
done

osc_port=3087
eos_port=8000
qlab_port=53000
# QLab pills in the top strip (display mode 0), QLab as a second link beside
# the console, which stays the lighting source.
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1,
 "qlabHost": "127.0.0.1", "qlabPort": $qlab_port, "qlabDisplayMode": 0,
 "showName": "Tempest"}
JSON
start_xvfb || fail "Xvfb did not start"

start_fake_console "$eos_port"
start_fake_qlab "$qlab_port"
qlab cue A1 101 Audio 60 Thunder Roll
qlab cue V1 102 Video 60 Storm Clouds

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
wait_for 20 grep -q "^subscribers 1" "$work/qlab.txt" || fail "the program did not join the QLab workspace"
window=$(xdotool search --sync --onlyvisible --name '^Tolvek$' | head -1) || fail "no window"
# The start-up notice over the preview (a window of its own) is acknowledged
# with its default button.
sleep 1
for other in $(xdotool search --onlyvisible --pid "$app_pid" 2> /dev/null); do
  [ "$other" = "$window" ] && continue
  echo "window $other: $(xdotool getwindowname "$other") $(xdotool getwindowgeometry "$other" | tr '\n' ' ')"
  xdotool windowfocus --sync "$other" key Return 2> /dev/null
done

console fire 11 Dawn Chorus
qlab start A1
qlab start V1
oscsend 127.0.0.1 "$osc_port" /tolvek/mark/violet s "Go"
shown() {
  local json
  json=$(status_json "$osc_port") || return 1
  [ "$(jq -r '.markers | length' <<<"$json")" -ge 1 ]
}
wait_for 10 shown || fail "the marker did not reach the program: $(status_json "$osc_port")"
sleep 2  # the pills' first progress and the window's repaint

shot=$artifacts/live-overlay-window.png
import -window root "$shot" 2> "$work/import.txt" || fail "no screenshot: $(cat "$work/import.txt")"
echo "screenshot: $shot"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window: ${WIDTH}x${HEIGHT}+${X}+${Y}"

# The preview: the box of what is not black in the window above the control
# bar (150 high), below the menu bar; the camera's picture is 16:9.
read -r box_w box_h box_x box_y <<<"$(region_box "$shot" "$X" $((Y + HEIGHT / 3)) "$WIDTH" $((HEIGHT * 2 / 3 - 150)))"
pw=$box_w
ph=$(( (pw * 9 + 8) / 16 ))
px=$box_x
py=$(( box_y + box_h - ph ))
echo "preview: ${pw}x${ph}+${px}+${py}"
[ "$pw" -ge 320 ] && [ "$py" -ge "$Y" ] || fail "no preview found in the window"

# The overlay's sizes follow the preview's height: text F = H / 1080 × 48, the
# marker and QLab texts M = H / 1080 × 32; the show block (its name alone) is
# F × 1.4 + 8 high at 20 from the corner, the marker row under it, the QLab
# strip 1.5 M + 20 below the marker row's top; a pill is about 1.2 M + 16 high.
calc() { awk "BEGIN { printf \"%d\", $1 }"; }
F=$(calc "$ph / 1080 * 48")
M=$(calc "$ph / 1080 * 32")
marker_top=$(calc "$py + 20 + $ph / 1080 * 48 * 1.4 + 8")
strip_top=$(calc "$marker_top + $ph / 1080 * 32 * 1.5 + 20")
pill=$(calc "$ph / 1080 * 32 * 1.2 + 16")
echo "F=$F M=$M marker_top=$marker_top strip_top=$strip_top pill=$pill"
within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }

# The violet marker pill (MarkerColor violet 120,94,240) fills the marker row.
read -r first last longest <<<"$(colour_rows "$shot" "$px" "$py" $((pw / 2)) $((ph / 2)) 120 94 240 6 20)"
echo "marker rows: $first-$last, run $longest"
within "$first" $((marker_top - 3)) $((marker_top + 3)) && within "$last" $((marker_top + pill - 8)) $((marker_top + pill + 3)) ||
  fail "the marker pill is not under the show block: rows $first-$last, expected from $marker_top, $pill high"
# The QLab pills: the outline of a cue without colour (6,57,10) runs along the
# top and the bottom of each pill in the strip.
read -r first last longest <<<"$(colour_rows "$shot" "$px" "$py" "$pw" $((ph / 2)) 6 57 10 14 60)"
echo "QLab outline rows: $first-$last, run $longest"
within "$first" $((strip_top - 3)) $((strip_top + 4)) && within "$last" $((strip_top + pill - 8)) $((strip_top + pill + 3)) ||
  fail "the QLab pills are not in the top strip: rows $first-$last, expected from $strip_top, $pill high"
# The cue row: the number pill of cue 11 (230,230,230 once complete, 204,41,41
# while it runs) stands on the bottom inset, 20 above the preview's bottom;
# runs as long as F hold only in the pill, never in the camera's grey stripes.
bottom=$((py + ph - 20))
for colour in "230 230 230" "204 41 41"; do
  read -r first last longest <<<"$(colour_rows "$shot" "$px" $((py + ph / 2)) $((pw / 2)) $((ph / 2)) $colour 4 "$F")"
  [ "$first" -ge 0 ] && break
done
echo "cue pill rows: $first-$last, run $longest"
within "$last" $((bottom - 4 - F * 2 / 5)) $((bottom + 1)) && within "$first" $((last - F * 3 / 2)) $((last - F / 2)) ||
  fail "the cue row is not at the bottom left: pill rows $first-$last, block bottom $bottom"
stop_program
echo "PASS"
