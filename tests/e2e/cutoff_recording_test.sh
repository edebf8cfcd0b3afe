#!/usr/bin/env bash
# A recording cut off by SIGKILL: the real program records both files (the
# clean one switched on by remote command) from
# the synthetic camera past its first movie fragment (10 s) while the console
# fires a cue, is killed, and starts again in the same home. The cut-off
# files play (ffmpeg decodes them, ffprobe reads a duration of at least the
# first fragment) and stay as they were after the restart; the restarted
# program reports the recovered recording (the "Recording Recovered" alert,
# or a line on its output; E2E_RECOVERY_REPORT=0 skips that check), keeps
# running and records again.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3087
eos_port=8000
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port,
 "showName": "Cut Off"}
JSON

# The window on an X server of its own, where the alert can be seen.
start_xvfb || echo "no Xvfb: running offscreen"
"$helpers/tolvek-fake-console" "$eos_port" --cue 4:21:Storm < /dev/null > "$work/console.txt" 2>&1 &
peer_pids+=($!)
wait_for 10 grep -q "^listening $eos_port" "$work/console.txt" || fail "the fake console does not listen"

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
switch_clean_file_on "$osc_port"
oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
# Past the first fragment, which the writer closes at 10 s of movie time:
# both files read with it.
wait_for 120 movies_last 9.5 2 || fail "no whole first fragment in both movies: $(movies)"
kill_program
mapfile -t files < <(movies)
[ "${#files[@]}" = 2 ] || fail "expected two cut-off movies, found: ${files[*]}"
for file in "${files[@]}"; do
  d=$(duration_of "$file")
  echo "cut off: $(basename "$file"): ${d}s"
  awk -v d="$d" 'BEGIN { exit !(d >= 9.5) }' || fail "$(basename "$file") has no whole fragment (${d}s)"
  plays "$file" || fail "$(basename "$file") does not decode"
done
sizes_before=$(stat -c %s "${files[@]}")
lines_before=$(wc -l < "$work/program.txt")

# The next start finds the cut-off recordings.
start_program
wait_for 30 listening_udp "$osc_port" || fail "the restarted program does not listen on $osc_port"
status_json "$osc_port" > /dev/null || fail "the restarted program does not answer its status"
# The report: the "Recording Recovered" alert (a window of that name on the
# X server) or a line on standard output.
if [ "${E2E_RECOVERY_REPORT:-1}" = 1 ]; then
  reported() {
    tail -n +"$((lines_before + 1))" "$work/program.txt" | grep -qi "Recording Recovered" && return 0
    [ -n "$display" ] && xdotool search --name "Recording Recovered" > /dev/null 2>&1
  }
  wait_for 60 reported || fail "the restart did not report the recovered recording"
  if [ -n "$display" ] && command -v import > /dev/null; then
    import -window root "$artifacts/cutoff-recovered-alert.png" 2> /dev/null
  fi
fi
kill -0 "$app_pid" || fail "the restarted program exited"
for file in "${files[@]}"; do
  [ -f "$file" ] || fail "the cut-off recording $(basename "$file") was removed"
done
[ "$(stat -c %s "${files[@]}")" = "$sizes_before" ] || fail "the restart changed the cut-off recordings"

# It records again beside the recovered files.
oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 60 recorded_for "$osc_port" 2 || fail "the second recording did not run"
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 90 movies_finished 3 || fail "no second recording beside the recovered one: $(movies)"
stop_program
echo "PASS"
