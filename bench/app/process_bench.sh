#!/usr/bin/env bash
# The running program at work: it records both 1080p30 files (overlaid and
# clean) from the synthetic camera while the fake console plays a live show
# (a cue every INTERVAL seconds, labels alternating long and short), with the
# window shown on an X server of its own (Xvfb) when there is one. Prints
#   - the total CPU of the program's process (all threads, user + system) in
#     cores over the show, read from /proc (goal: at most 1.4);
#   - the cue-to-frame latency measured in the files: from the console's
#     send of each cue (CLOCK_MONOTONIC) to the first frame of the overlaid
#     movie that shows it (goal: median at most 50 ms). The movie's time 0 on
#     the monotonic clock comes from the program's session start line
#     ("Session started at <movie time>s (capture clock <time>s)").
#
#   bench/app/process_bench.sh [BUILD_DIR] [SECONDS] [INTERVAL]
#
# Run it in the private network namespace, as the tests run (it uses the
# fixed ports 3087 and 8000):
#   unshare --net --mount --propagation private -- bash scripts/in-netns.sh \
#     bash bench/app/process_bench.sh build 40 0.8
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-40}
interval=${3:-0.8}
binary=$build/src/app/tolvek
helpers=$build/tests/e2e
analyzer=$build/bench/app/app_process_bench_frames
for program in "$binary" "$helpers/tolvek-fake-console" "$analyzer"; do
  [ -x "$program" ] || { echo "missing $program: build first"; exit 2; }
done
source "$root/tests/e2e/e2e-lib.sh"

osc_port=3087
eos_port=8000
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1,
 "recordingVideoResolution": "r1080p", "showName": "Bench"}
JSON

if start_xvfb; then echo "window: shown on Xvfb $display"; else echo "window: offscreen (no Xvfb)"; fi

start_fake_console "$eos_port"

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
switch_clean_file_on "$osc_port"
oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
sleep 2

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)
count=$(awk -v s="$seconds" -v i="$interval" 'BEGIN { print int(s / i) }')
ticks0=$(cpu_ticks)
wall0=$(date +%s.%N)
console show "$interval" "$count"
sleep "$(awk -v c="$count" -v i="$interval" 'BEGIN { print c * i + 0.5 }')"
ticks1=$(cpu_ticks)
wall1=$(date +%s.%N)
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 60 movies_finished 2 || fail "both movies did not finish: $(movies)"
stop_program

cores=$(awk -v a="$ticks0" -v b="$ticks1" -v t="$ticks_per_second" -v w0="$wall0" -v w1="$wall1" \
  'BEGIN { printf "%.2f", (b - a) / t / (w1 - w0) }')

mapfile -t files < <(movies)
main= clean=
for file in "${files[@]}"; do
  case "$file" in
    *" Tolvek Clean.mov") clean=$file ;;
    *" Tolvek.mov") main=$file ;;
  esac
done
[ -n "$main" ] && [ -n "$clean" ] || fail "no main and clean pair: ${files[*]}"

# The movie's timeline on the monotonic clock: the program prints the movie
# time and the capture-clock time of the frame that started the session.
session=$(sed -n 's/.*Session started at \([0-9.]*\)s (capture clock \([0-9.]*\)s).*/\1 \2/p' "$work/program.txt" | head -1)
[ -n "$session" ] || fail "the program did not print the session start"
offset=$(awk '{ printf "%.6f", $2 - $1 }' <<<"$session")
frame_times "$main" > "$work/main.pts"
frame_times "$clean" > "$work/clean.pts"

# The cue-row strip of every frame of both movies.
strip_w=1200 strip_h=110 strip_y=965
for kind in main clean; do
  movie=$main
  [ "$kind" = clean ] && movie=$clean
  ffmpeg -v error -i "$movie" -vf "crop=$strip_w:$strip_h:0:$strip_y,format=gray" -fps_mode passthrough \
    -f rawvideo "$work/$kind.gray" || fail "cannot decode $kind"
done
awk '/^fired / { print $NF, (length($0) > 40 ? 1 : 0) }' "$work/console.txt" > "$work/fires.txt"
"$analyzer" "$strip_w" "$strip_h" "$work/main.gray" "$work/main.pts" "$work/clean.gray" "$work/clean.pts" \
  "$work/fires.txt" "$offset" > "$work/latency.txt" || { cat "$work/latency.txt"; fail "latency analysis failed"; }

# The same frames against the cue's chapter, which the recording engine
# places two frames after the frame it took the cue with: the delay inside
# the program's recording path alone.
ffprobe -v error -show_chapters -of json "$main" | jq -r '.chapters[].start_time' > "$work/chapters.txt"
chapter_lag=$(awk '/^cue .* latency_ms / { print $6 }' "$work/latency.txt" | paste - "$work/chapters.txt" |
  awk 'NF == 2 { print ($1 - ($2 - 2 / 30)) * 1000 }' | sort -g |
  awk '{ v[NR] = $1 } END { if (NR) printf "median_ms %.1f max_ms %.1f (%d cues)", v[int((NR + 1) / 2)], v[NR], NR }')

frames=$(wc -l < "$work/main.pts")
duration=$(duration_of "$main")
echo "recording: $(basename "$main") and its clean file, ${duration}s, $frames frames in the main file"
echo "cues fired: $(wc -l < "$work/fires.txt"), one every ${interval}s"
echo "time base: movie time 0 at monotonic ${offset}s"
echo "cpu_cores $cores (goal <= 1.4)"
echo "cue-to-frame latency, from the console's send:"
grep -E "^(cues|median_ms|p90_ms|max_ms|shown_before_fire)" "$work/latency.txt" | sed 's/^/  /'
echo "frame after the cue's chapter mark (the take frame): $chapter_lag"
grep -c "not-seen" "$work/latency.txt" | sed 's/^/cues not seen: /'
