#!/usr/bin/env bash
# The program as a desktop user meets it: --help/--version without a
# display, the start-up block on standard output (developer lines only in
# the log file), a second start handing its URL to the running program and
# exiting, where a recording's files went (stdout), the capture time in the
# movie (mvhd/tkhd/mdhd, exiftool), the stop line, and a killed program's
# lock taken over by the next start.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"
unset TOLVEK_VERBOSE QT_LOGGING_RULES
export XDG_STATE_HOME=$work/home/.local/state XDG_RUNTIME_DIR=$work/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

version=$(env -u DISPLAY -u QT_QPA_PLATFORM "$binary" --version) || fail "--version failed"
[[ $version =~ ^Tolvek\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"
env -u DISPLAY -u QT_QPA_PLATFORM "$binary" --help | grep -q -- "--verbose" || fail "--help names no --verbose"
status=0
"$binary" --no-such-option > /dev/null 2> "$work/usage.txt" || status=$?
[ "$status" = 2 ] && grep -q "Unknown option" "$work/usage.txt" || fail "an unknown option gave $status: $(cat "$work/usage.txt")"
# Without a display: a sentence and status 1, not Qt's abort; an unknown
# option is still a usage error.
status=0
env -u DISPLAY -u QT_QPA_PLATFORM "$binary" > /dev/null 2> "$work/nodisplay.txt" || status=$?
[ "$status" = 1 ] && grep -q "^tolvek: no display to open the window on: DISPLAY is not set" "$work/nodisplay.txt" ||
  fail "without DISPLAY the program gave $status: $(cat "$work/nodisplay.txt")"
status=0
env -u QT_QPA_PLATFORM DISPLAY=:399 "$binary" > /dev/null 2> "$work/nodisplay.txt" || status=$?
[ "$status" = 1 ] && grep -q '^tolvek: cannot open the display ":399"' "$work/nodisplay.txt" ||
  fail "with no X server at DISPLAY the program gave $status: $(cat "$work/nodisplay.txt")"
status=0
env -u DISPLAY -u QT_QPA_PLATFORM "$binary" --no-such-option > /dev/null 2> "$work/usage.txt" || status=$?
[ "$status" = 2 ] && grep -q "Unknown option" "$work/usage.txt" || fail "an unknown option without a display gave $status"
# None of them started the program.
[ ! -e "$XDG_STATE_HOME/Tolvek/tolvek.log" ] || fail "--version or --help started the program"

osc_port=3287
web_port=8087
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": true}
JSON
start_program
wait_for 60 grep -q "^Tolvek .* is running\.$" "$work/program.txt" || fail "no start-up block"
wait_for 10 grep -q "^Quit: " "$work/program.txt" || fail "the start-up block has no end"
sed -n '/is running\.$/,/^Quit: /p' "$work/program.txt" > "$work/block.txt"
cat "$work/block.txt"
block_has() { grep -qF -- "$1" "$work/block.txt" || fail "the start-up block lacks: $1"; }
block_has "Settings:    ~/.config/Tolvek/Tolvek.json"
block_has "Recordings:  ~/Documents/Tolvek/Videos"
block_has "OSC control: UDP 127.0.0.1:$osc_port"
block_has "Web remote:  http://127.0.0.1:$web_port/"
block_has "Log:         ~/.local/state/Tolvek/tolvek.log"
# No camera in the test namespace: the test pattern stands in, and says so.
block_has "Camera:      Test Pattern Camera"
block_has "No camera was found: the test pattern stands in."
listening_udp "$osc_port" || fail "the block was printed before OSC control listens"
# Developer lines are in the log, not on standard output.
log=$XDG_STATE_HOME/Tolvek/tolvek.log
grep -q "OSCSettings" "$log" || fail "the developer log holds no settings line"
! grep -q "OSCSettings\|propagateSizeHints\|XDG_RUNTIME_DIR" "$work/program.txt" ||
  fail "developer lines on standard output: $(grep "OSCSettings\|propagateSizeHints" "$work/program.txt" | head -3)"

# A second start hands its URL over and exits at once; the first takes it.
second=$(timeout 20 "$binary" "tolvek://dropbox-auth?code=e2e-code&state=none") || fail "the second start failed"
grep -q "already running" <<<"$second" || fail "the second start said: $second"
wait_for 10 grep -q "opened with a tolvek: link" "$log" || fail "the running program did not get the URL"
kill -0 "$app_pid" || fail "the first program exited"

# A recording.
oscsend 127.0.0.1 "$osc_port" /tolvek/start
has_movie() { [ -n "$(movies)" ]; }
wait_for 20 has_movie || fail "no movie after /tolvek/start"
started=$(date -u +%s)
recording_for() { [ "$(status_json "$osc_port" | jq -r '.rec.rec_sec // 0')" -ge "$1" ]; }
wait_for 30 recording_for 2 || fail "the recording did not run: $(status_json "$osc_port")"
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 30 grep -q "^Saved: .*\.mov$" "$work/program.txt" || fail "no 'Saved:' line after the stop"
saved=$(sed -n 's/^Saved: //p' "$work/program.txt" | head -1)
[ -f "$saved" ] || fail "the saved path is not a file: $saved"
wait_for 20 movies_finished 1 || fail "the movie was not finished"

# The capture time: within a minute of the start, in the movie and its tracks.
epoch_of() { date -u -d "$(sed -E 's/^([0-9]{4}):([0-9]{2}):([0-9]{2}) /\1-\2-\3 /' <<<"$1")" +%s; }
near_start() { local t; t=$(epoch_of "$1") && [ $((t - started)) -le 60 ] && [ $((started - t)) -le 60 ]; }
create=$(TZ=UTC exiftool -api QuickTimeUTC -s3 -d '%Y:%m:%d %H:%M:%S' -CreateDate "$saved")
track=$(TZ=UTC exiftool -api QuickTimeUTC -s3 -d '%Y:%m:%d %H:%M:%S' -TrackCreateDate "$saved")
media=$(TZ=UTC exiftool -api QuickTimeUTC -s3 -d '%Y:%m:%d %H:%M:%S' -MediaCreateDate "$saved")
echo "movie: CreateDate $create, TrackCreateDate $track, MediaCreateDate $media"
for d in "$create" "$track" "$media"; do TZ=UTC near_start "$d" || fail "movie date '$d' is not the capture time"; done
stop_program
grep -q "^Tolvek: stopped$" "$work/program.txt" || fail "no stop line"

# A program killed outright leaves its lock and socket behind: the next
# start takes them over instead of handing its request to nobody.
: > "$work/program.txt"
start_program
wait_for 60 grep -q "^Quit: " "$work/program.txt" || fail "no start-up block at the second run"
kill_program
: > "$work/program.txt"
start_program
wait_for 60 grep -q "^Quit: " "$work/program.txt" || fail "a killed program's lock kept the next start out: $(cat "$work/program.txt")"
stop_program
echo "PASS"
