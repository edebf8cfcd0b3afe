#!/usr/bin/env bash
# Recordings cut off by SIGKILL: the real program records both files (the
# clean one switched on by remote command) from the synthetic camera while
# the console fires a cue and is killed 5 s into the recording, then, after
# a restart in the same home, 12 s into the next one. The first fragment
# ends at 2 s and the next ones on the 10 s grid, so the cut-off files keep
# at least 2 s and 9 s: they play (ffmpeg decodes them, ffprobe reads the
# duration) and stay as they were after each restart; the restarted program
# reports the recovered recording (the "Recording Recovered" alert, or a
# line on its output; E2E_RECOVERY_REPORT=0 skips that check), keeps
# running and records again. E2E_STRESS=N runs the kills beside N stress-ng
# CPU workers.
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

if [ "${E2E_STRESS:-0}" -gt 0 ] && command -v stress-ng > /dev/null; then
  stress-ng --cpu "$E2E_STRESS" --timeout 600 > "$work/stress.log" 2>&1 &
  peer_pids+=($!)
fi

rec_seconds() { status_json "$osc_port" | jq -r '.rec.rec_sec // 0'; }
recording_for() { [ "$(rec_seconds)" -ge "$1" ] 2>/dev/null; }
known=()  # the cut-off movies of the runs before
new_movies() {
  local file k fresh
  while IFS= read -r file; do
    fresh=1
    for k in "${known[@]}"; do [ "$k" = "$file" ] && fresh=0; done
    [ "$fresh" = 1 ] && echo "$file"
  done < <(movies)
}

# records_then_killed SECONDS MIN_KEPT: a recording of both files, killed
# SECONDS after its first frame was written; each file keeps at least
# MIN_KEPT seconds and plays.
first_frames() { grep -c "writing-frame #1 " "$work/program.txt"; }
records_then_killed() {
  local before t0
  before=$(first_frames)
  oscsend 127.0.0.1 "$osc_port" /tolvek/start
  first_frame() { [ "$(first_frames)" -gt "$before" ]; }
  wait_for 30 first_frame || fail "no frame written after the start"
  t0=$(date +%s.%N)
  [ -n "$(find "$videos" -name '*.mov' -newer "$work/run.mark" 2>/dev/null)" ] || fail "no movie after the start"
  past() { awk -v t0="$t0" -v n="$1" -v now="$(date +%s.%N)" 'BEGIN { exit !(now - t0 >= n) }'; }
  wait_for 60 past "$1"
  kill_program
  mapfile -t files < <(new_movies)
  [ "${#files[@]}" = 2 ] || fail "expected two cut-off movies, found: ${files[*]}"
  for file in "${files[@]}"; do
    d=$(duration_of "$file")
    echo "cut off after $1 s: $(basename "$file"): ${d}s"
    awk -v d="$d" -v min="$2" 'BEGIN { exit !(d >= min) }' || fail "$(basename "$file") keeps only ${d}s of $1 s"
    plays "$file" || fail "$(basename "$file") does not decode"
  done
  known+=("${files[@]}")
}

# restarted_and_reported: the next start finds the cut-off recordings,
# leaves them as they are and tells the user.
restarted_and_reported() {
  local sizes_before lines_before file
  sizes_before=$(stat -c %s "${known[@]}")
  lines_before=$(wc -l < "$work/program.txt")
  touch "$work/run.mark"
  restart_xvfb || fail "Xvfb does not start again"
  start_program
  wait_for 30 listening_udp "$osc_port" || fail "the restarted program does not listen on $osc_port"
  # The report: the "Recording Recovered" alert (a window of that name on the
  # X server) or a line on standard output.
  if [ "${E2E_RECOVERY_REPORT:-1}" = 1 ]; then
    reported() {
      tail -n +"$((lines_before + 1))" "$work/program.txt" | grep -qi "Recording Recovered" && return 0
      [ -n "$display" ] && xdotool search --name "Recording Recovered" > /dev/null 2>&1
    }
    wait_for 15 reported || fail "the restart did not report the recovered recording"
    if [ -n "$display" ] && command -v import > /dev/null; then
      import -window root "$artifacts/cutoff-recovered-alert-$1.png" 2> /dev/null
    fi
  fi
  kill -0 "$app_pid" || fail "the restarted program exited"
  for file in "${known[@]}"; do
    [ -f "$file" ] || fail "the cut-off recording $(basename "$file") was removed"
  done
  [ "$(stat -c %s "${known[@]}")" = "$sizes_before" ] || fail "the restart changed the cut-off recordings"
}

touch "$work/run.mark"
start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
switch_clean_file_on "$osc_port"
# Past the first fragment (2 s), before the second (10 s).
records_then_killed 5 2
restarted_and_reported 5
switch_clean_file_on "$osc_port"
# Past the second fragment.
records_then_killed 12 9
restarted_and_reported 12

# It records again beside the recovered files.
oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 30 recording_for 2 || fail "the recording after the recovery did not start"
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
stopped() { [ "$(status_json "$osc_port" | jq -r '.rec.recording')" = false ]; }
wait_for 30 stopped || fail "the recording after the recovery did not stop"
mapfile -t files < <(new_movies)
[ "${#files[@]}" = 2 ] || fail "no recording beside the recovered ones: $(movies)"
for file in "${files[@]}"; do plays "$file" || fail "$(basename "$file") does not decode"; done
stop_program
echo "PASS"
