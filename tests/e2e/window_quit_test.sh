#!/usr/bin/env bash
# The real program's window under an X server of its own (Xvfb): its X11 size
# hints hold the 7:5 content aspect; a remote lock ("/tolvek/lock") fades the
# lock screen in over the whole window (the menu bar goes with it) and an
# unlock fades it out again, on the program's own clock; then, while a
# recording runs, Ctrl+Q quits: the program finishes the movie first (ffprobe
# reads its duration) and exits with status 0. Screenshots of the window, the
# lock screen and the menu are kept in <build>/artifacts/e2e/window-*.png.
# Skipped without Xvfb, ImageMagick, xdotool or xprop.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

for tool in Xvfb import xdotool xprop; do
  command -v "$tool" > /dev/null || { echo "SKIP: no $tool"; exit 77; }
done

osc_port=3087
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false, "showName": "Tempest"}
JSON
start_xvfb || fail "Xvfb did not start"
start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
window=$(xdotool search --sync --onlyvisible --name '^Tolvek$' | head -1) || fail "no window"
# The start-up notice (a window of its own) is acknowledged first.
notice() { xdotool search --onlyvisible --name 'Linux Version' > /dev/null 2>&1; }
wait_for 10 notice || fail "no start-up notice"
for other in $(xdotool search --onlyvisible --name 'Linux Version' 2> /dev/null); do
  xdotool windowfocus --sync "$other" key Return 2> /dev/null
done
wait_for 10 eval '! notice' || fail "the start-up notice stayed"

# The window manager's hint: 7:5 below the menu bar.
aspect() {
  local hints
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  grep -q 'minimum aspect ratio: 7/5' <<<"$hints" && grep -q 'maximum aspect ratio: 7/5' <<<"$hints"
}
wait_for 10 aspect || fail "no 7:5 aspect hint: $(xprop -id "$window" WM_NORMAL_HINTS)"
import -window root "$artifacts/window-idle.png" 2> /dev/null

# Lock: the lock screen covers the window once its fade has ended; the
# top-left corner (where the menu bar was) is black then.
corner() {  # the grey level of the window's pixel at x y
  import -window "$window" -crop "1x1+$1+$2" -depth 8 txt:- 2> /dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | awk '{ print int(($1 + $2 + $3) / 3) }'
}
oscsend 127.0.0.1 "$osc_port" /tolvek/lock
locked_black() { [ "$(corner 10 8)" -lt 8 ] 2> /dev/null; }
wait_for 10 locked_black || fail "the lock screen did not cover the menu bar: grey $(corner 10 8)"
import -window root "$artifacts/window-locked.png" 2> /dev/null
oscsend 127.0.0.1 "$osc_port" /tolvek/unlock
unlocked() { [ "$(corner 10 8)" -gt 8 ] 2> /dev/null; }
wait_for 10 unlocked || fail "the menu bar did not come back after the unlock"

oscsend 127.0.0.1 "$osc_port" /tolvek/start
has_movie() { [ -n "$(movies)" ]; }
wait_for 20 has_movie || fail "no movie after /tolvek/start"
import -window root "$artifacts/window-recording.png" 2> /dev/null

xdotool windowfocus --sync "$window" key ctrl+q
status=0
for ((i = 0; i < 300; i++)); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2> /dev/null && fail "still running 30 s after Ctrl+Q"
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after Ctrl+Q"
grep -q "finishing the recording before quitting" "$work/program.txt" || fail "the recording was not finished first"
movies_finished 1 || fail "the movie is not complete: $(movies)"
echo "PASS"
