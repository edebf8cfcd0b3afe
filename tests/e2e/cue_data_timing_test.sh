#!/usr/bin/env bash
# Cue data reaches the recording on time, with both console links up: the
# fake console serves the primary link on 8000 and the second link on 3037,
# and fires 20 cues at gaps of 0.2 to 4 s in a random order (E2E_SEED
# repeats one), so some fires come after more than 2 s of quiet, when the
# second link has no active stream yet. The console leaves the first
# parameter request of one cue unanswered: the program must ask again. Then
# the console goes away and comes back; it announces the cue that was running
# to both links, and fires one more cue.
#
# The recorded movie (ffprobe, exiftool) holds a chapter and a cue-fired
# entry for every fired cue and for nothing else, each within 100 ms of the
# fire, measured on the monotonic clock through the program's session start
# line: a cue is timed by when its message was read from the socket, not by
# when the main thread handled it, nor by when its parameters came (the cue
# whose first request went unanswered too).
# (The placement rules themselves are held to the millisecond by the capture
# and view-model tests; 100 ms leaves a two-core machine running the suite
# room, and still fails the old placement on the next frames of a busy main
# thread, hundreds of ms late.)
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3087
eos_port=8000
second_port=3037
seed=${E2E_SEED:-$RANDOM}
echo "seed $seed"
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1, "showName": "Timing"}
JSON

start_fake_console "$eos_port" --second "$second_port"
wait_for 10 grep -q "^listening $second_port second" "$work/console.txt" || fail "the fake console does not listen"

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 20 grep -q "^ready 1 [0-9]*$" "$work/console.txt" || fail "the primary link did not configure cue list 1"
wait_for 20 grep -q "^ready 1 [0-9]* second$" "$work/console.txt" || fail "the second link did not configure cue list 1"
oscsend 127.0.0.1 "$osc_port" /tolvek/start
recording() { [ "$(status_json "$osc_port" | jq -r .rec.recording)" = true ]; }
wait_for 10 recording || fail "the status does not say recording"
wait_for 10 grep -q "Session started at" "$work/program.txt" || fail "the program did not print the session start"

# 19 gaps spread evenly over 0.2 to 4 s, shuffled; the console times the
# fires itself. The first cue comes after 2.5 s of quiet.
mapfile -t gaps < <(awk -v seed="$seed" 'BEGIN {
  srand(seed); n = 19
  for (i = 0; i < n; i++) g[i] = 0.2 + 3.8 * i / (n - 1)
  for (i = n - 1; i > 0; i--) { j = int(rand() * (i + 1)); t = g[i]; g[i] = g[j]; g[j] = t }
  for (i = 0; i < n; i++) printf "%.3f\n", g[i] }')
missed_cue=7
console miss "$missed_cue"
at=2.5
for cue in $(seq 1 20); do
  console at "$at" "$cue" "Cue $cue"
  [ "$cue" -lt 20 ] && at=$(awk -v a="$at" -v g="${gaps[$((cue - 1))]}" 'BEGIN { print a + g }')
done
echo "gaps: ${gaps[*]}"
fired() { [ "$(grep -c '^fired ' "$work/console.txt")" -ge "$1" ]; }
wait_for 60 fired 20 || fail "the console did not fire 20 cues"
grep -q "^missed $missed_cue" "$work/console.txt" || fail "no request for cue $missed_cue's parameters"

# The console goes away; once the program shows it lost, it comes back and
# tells both links the running cue; one more cue follows.
connected() { [ "$(status_json "$osc_port" | jq -r .eos.connected)" = "$1" ]; }
wait_for 5 connected true || fail "the status does not say connected"
console down
wait_for 20 connected false || fail "the program did not notice the console going"
announced_before=$(grep -c "^announced 20" "$work/console.txt")
console up
announced() { [ "$(grep -c "^announced 20" "$work/console.txt")" -ge $((announced_before + 2)) ]; }
wait_for 30 announced || fail "the links did not come back and configure cue list 1"
wait_for 10 connected true || fail "the status does not say connected again"
console fire 21 "Cue 21"
wait_for 5 fired 21 || fail "the console did not fire cue 21"
# Stopped only once the program has read the fire (it asks for the cue's
# parameters): a fire still unread when the stop comes is after the stop.
wait_for 10 grep -q "^asked 21" "$work/console.txt" || fail "the program did not ask for cue 21's parameters"
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 60 movies_finished 1 || fail "the movie did not finish: $(movies)"
stop_program

# The program's own account of the requests it made again.
grep -h "asking again" "$XDG_DOCUMENTS_DIR/tolvek-userdebug.log" 2> /dev/null | sed 's/^/asked again: /'

mapfile -t files < <(movies)
[ "${#files[@]}" = 1 ] || fail "expected one movie, found: ${files[*]}"
main=${files[0]}
session=$(sed -n 's/.*Session started at \([0-9.]*\)s (capture clock \([0-9.]*\)s).*/\1 \2/p' "$work/program.txt" | head -1)
[ -n "$session" ] || fail "the program did not print the session start"
offset=$(awk '{ printf "%.6f", $2 - $1 }' <<<"$session")
# fires.txt: CUE MONOTONIC_SECONDS
awk '/^fired / { printf "%s %.6f\n", $2, $NF / 1e9 }' "$work/console.txt" > "$work/fires.txt"
ffprobe -v error -show_chapters -of json "$main" |
  jq -r '.chapters[] | "\(.tags.title)\t\(.start_time)"' > "$work/chapters.txt"

# Each cue's chapter (or entry) on the monotonic clock against its fire:
# check_times KIND FILE, FILE holding "CUE MOVIE_SECONDS" lines in movie order.
# Exactly cues 1 to 21, once each and in order: the cue announced again after
# the console came back is no fire. Cue 21, fired just before the stop, may
# be resolved by the stop; its time is not checked.
check_times() {
  awk -v kind="$1" -v offset="$offset" -v scale="${TOLVEK_TEST_TIME_SCALE:-1}" '
    NR == FNR { fire[$1] = $2; next }
    {
      n++
      if ($1 != n) { printf "%s %d is cue %s, expected cue %d\n", kind, n, $1, n; bad = 1; next }
      delta = ($2 + offset - fire[$1]) * 1000
      limit = 100 * scale
      printf "%s cue %s: %+.0f ms\n", kind, $1, delta
      if ($1 != 21 && (delta > limit || delta < -limit)) { printf "  beyond %d ms\n", limit; bad = 1 }
    }
    END { if (n != 21) { printf "%d %ss, expected 21\n", n, kind; bad = 1 } exit bad }' "$work/fires.txt" "$2"
}
sed -n 's/^Q\([0-9]*\) - [^\t]*\t\(.*\)$/\1 \2/p' "$work/chapters.txt" > "$work/chapter-times.txt"
check_times chapter "$work/chapter-times.txt" > "$work/chapter-check.txt" ||
  fail "chapters: $(cat "$work/chapter-check.txt")"
cat "$work/chapter-check.txt"

# The cue-fired entries of the timed-metadata track: [1, list, cue, …] at
# their sample times (exiftool, one document per sample).
exiftool -ee -j -G3 -n "$main" | jq -r '.[0] | to_entries | map(select(.key | test("^Doc[0-9]+:")))
  | reduce .[] as $e ({}; ($e.key | split(":")) as $p | .[$p[0]][$p[1]] = $e.value)
  | to_entries | sort_by(.key | ltrimstr("Doc") | tonumber) | .[].value
  | (to_entries | map(select(.key | endswith("TimelineV1"))) | .[0].value // "") as $entry
  | select($entry | startswith("[1,")) | "\($entry | fromjson | .[2]) \(.SampleTime)"' > "$work/entry-times.txt" ||
  fail "exiftool cannot read the timed-metadata track"
check_times entry "$work/entry-times.txt" > "$work/entry-check.txt" || fail "entries: $(cat "$work/entry-check.txt")"
cat "$work/entry-check.txt"
echo "PASS"
