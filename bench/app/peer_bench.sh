#!/usr/bin/env bash
# The program against its peers on the same job, interleaved round by round:
#   ours       the real program (window shown on Xvfb when there is one,
#              else offscreen), started and stopped over OSC, the fake
#              console playing a live show (a cue every 0.8 s)
#   ffmpeg     the same show's texts burnt in with drawtext
#   gstreamer  the same with textoverlay/timeoverlay, one AAC stream teed
#   floor      x264 alone (through ffmpeg, no filter, no audio) encoding
#              the same pictures, already in the encoder's NV12, at
#              ffmpeg's own threading (frame threads, 1.5 per core)
#   floor-same the same at the program's threading: the threads, look-ahead
#              threads and slicing its stream says it used (its first
#              round's file; the program runs first in round one), with no
#              threaded look-ahead, as the program; ffmpeg encodes its
#              outputs one after the other on one thread, so both files
#              share that thread
#   floor-split floor-same with each file encoded on a thread of its own, as
#              the program encodes them: one ffmpeg per file (each reads
#              the pictures itself: one more reader than the program has)
# at two jobs:
#   1080p2     1920×1080 at 30 fps, two files (the show in one, the other
#              clean), 6 Mbit/s each
#   4k1        3840×2160 at 30 fps, one file with the show, 24 Mbit/s
# Every contender films the same pictures: one second of a moving, detailed
# test picture (ffmpeg's testsrc2 with moving sensor grain, raw YUYV as a
# camera gives it, looped; the program reads it through --test-camera-file),
# in real time. The same x264 settings (ultrafast, High profile with the
# 8x8 transform, average bit rate, a key frame every 60 frames), AAC mono
# 48 kHz at 128 kbit/s, QuickTime files in 10-second fragments.
#
# Measured: cores = (user + system CPU time of the whole process tree) /
# wall time, over a window of SECONDS after a warm-up, from /proc; and the
# video bit rate and frame rate each file reached (a contender that cannot
# keep up drops frames: its cores then stand for less work). Printed per job: min/median/max cores of
# each contender, the ratios of the medians ours/ffmpeg, ours/GStreamer,
# ours/floor, ours/floor-same and ours/floor-split (with the range of each
# round's own ratio), and the bit rates.
# The first round also prints the x264 settings each contender's stream
# carries where they differ from ours.
#
#   bench/app/peer_bench.sh [--quick] [--rounds N] [--seconds S] [--jobs "1080p2 4k1"]
#                           [--before OTHER_BUILD_DIR] [BUILD_DIR]
#
# --before adds another build of the program ("before": say, the commit
# before a change) to every round, and the ratio ours/before. The program's
# own runs also print its cores by thread; PEER_BENCH_PERF=PREFIX records a
# perf profile of each of them (perf record -g, or PEER_BENCH_PERF_OPTIONS:
# say, "--call-graph dwarf" for stacks through libraries without frame
# pointers).
# Defaults: 5 rounds of 20 s (about 15 minutes); --quick: 2 rounds of 8 s.
# The program opens fixed ports (OSC 3087, the console's 8000): run it in
# the private network namespace, as the tests run:
#   unshare --net --mount --propagation private -- bash scripts/in-netns.sh \
#     bash bench/app/peer_bench.sh build
# A busy machine makes every figure noisy; the interleaving keeps the ratios fair.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=5 seconds=20 jobs="1080p2 4k1" build= before=
while (($#)); do
  case $1 in
    --quick) rounds=2 seconds=8 ;;
    --rounds) rounds=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --before) before=$(cd "$2" && pwd) || exit 2; shift ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
build=$(cd "${build:-$root/build}" && pwd)
binary=$build/src/app/tolvek
helpers=$build/tests/e2e
for program in "$binary" "$helpers/tolvek-fake-console" ${before:+"$before/src/app/tolvek"}; do
  [ -x "$program" ] || { echo "missing $program: build first"; exit 2; }
done
if ip -o link show up 2>/dev/null | grep -qv ': lo:'; then
  echo "a network interface besides loopback is up: run this in the private network namespace"
  echo "  unshare --net --mount --propagation private -- bash scripts/in-netns.sh bash $0 ..."
  exit 2
fi
source "$root/tests/e2e/e2e-lib.sh"
source "$root/bench/capture/peer-overlay.sh"
export TOLVEK_VERBOSE=1

contenders=(${PEER_BENCH_CONTENDERS:-ours ffmpeg gstreamer floor floor-same floor-split})
missing=()
for element in x264enc textoverlay timeoverlay rawvideoparse multifilesrc clocksync avenc_aac qtmux; do
  gst-inspect-1.0 "$element" > /dev/null 2>&1 || missing+=("$element")
done
if ((${#missing[@]})); then
  echo "gstreamer: not run, these elements are missing: ${missing[*]}"
  echo "  (x264enc: gstreamer1.0-plugins-ugly; textoverlay, timeoverlay: gstreamer1.0-x)"
  contenders=($(printf '%s\n' "${contenders[@]}" | grep -vx gstreamer))
fi
[ -n "$before" ] && ! printf '%s\n' "${contenders[@]}" | grep -qx before && contenders+=(before)

osc_port=3087
eos_port=8000
warmup=2
# One X server for all the programs (start_xvfb keeps it from resetting
# between them).
if start_xvfb; then echo "window: shown on Xvfb $display"; else echo "window: offscreen (no Xvfb)"; fi

start_fake_console "$eos_port"

job_size() { case $1 in 1080p2) echo 1920x1080 ;; 4k1) echo 3840x2160 ;; esac; }
job_files() { case $1 in 1080p2) echo 2 ;; 4k1) echo 1 ;; esac; }
job_kbps() { case $1 in 1080p2) echo 6000 ;; 4k1) echo 24000 ;; esac; }

# The pictures of each job: raw YUYV (BT.709, limited range) for the
# contenders, and its NV12 for the floor.
for job in $jobs; do
  size=$(job_size "$job")
  [ -n "$size" ] || fail "unknown job $job"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30,noise=alls=12:allf=t" -frames:v 30 \
    -vf "scale=out_color_matrix=bt709:out_range=tv,format=yuyv422" -f rawvideo "$work/$job.yuyv" ||
    fail "cannot make the $job pictures"
  ffmpeg -v error -f rawvideo -pix_fmt yuyv422 -s "$size" -i "$work/$job.yuyv" -pix_fmt nv12 -f rawvideo \
    "$work/$job.nv12" || fail "cannot convert the $job pictures"
done

# CPU ticks (user + system, with waited-for children) of a process and all
# its descendants.
tree_ticks() {
  local pid=$1 total=0 child ticks
  ticks=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 + $14 + $15 }')
  total=${ticks:-0}
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(tree_ticks "$child")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)
# The CPU ticks of a process's threads by thread name ("name ticks" lines):
# where the program's time goes (the main thread, the Qt pool, the encoders;
# x264's workers take the name of the thread that opened the encoder).
thread_ticks() {
  # One awk over every thread's stat (fast, so the snapshot stays short).
  awk -v main="/proc/$1/task/$1/stat" '{
      name = $0; sub(/^[0-9]+ \(/, "", name); sub(/\) [A-Z] .*$/, "", name); gsub(/ /, "_", name)
      if (FILENAME == main) name = "main-thread"
      rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      t[name] += f[12] + f[13]
    } END { for (n in t) print n, t[n] }' /proc/"$1"/task/*/stat 2>/dev/null
}
# measure PID [THREADS_FILE THREAD_PID]: sleeps the warm-up, then prints the
# cores of PID's process tree over SECONDS (and writes the cores of each
# thread name of THREAD_PID into THREADS_FILE).
measure() {
  local pid=$1 threads=${2:-} of=${3:-$1} t0 t1 w0 w1
  sleep "$warmup"
  local s0 s1
  if [ -n "$threads" ]; then s0=$(date +%s.%N); thread_ticks "$of" > "$work/ticks.start"; fi
  t0=$(tree_ticks "$pid"); w0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(tree_ticks "$pid"); w1=$(date +%s.%N)
  if [ -n "$threads" ]; then
    thread_ticks "$of" > "$work/ticks.end"; s1=$(date +%s.%N)
    awk -v t="$ticks_per_second" -v w="$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')" \
      'NR == FNR { a[$1] = $2; next } { d = ($2 - a[$1]) / t / w; if (d >= 0.01) printf "%s %.3f\n", $1, d }' \
      "$work/ticks.start" "$work/ticks.end" | sort -k2 -gr > "$threads"
  fi
  awk -v a="$t0" -v b="$t1" -v t="$ticks_per_second" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.3f", (b - a) / t / (w1 - w0) }'
}
# The video bit rate of a file in kbit/s and its frame rate: its packets
# over its duration.
video_stats() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size,pts_time -of csv=p=0 "$1" 2>/dev/null |
    awk -F, '$1 != "N/A" { bytes += $2; if (n == 0 || $1 < lo) lo = $1; if ($1 > hi) hi = $1; n++ }
      END { if (n > 1) { d = (hi - lo) * n / (n - 1); printf "%.0f %.1f", bytes * 8 / 1000 / d, n / d } else print 0, 0 }'
}
# The x264 settings a stream carries (its SEI), one a line.
x264_options() {
  grep -a -o -m1 'options: [^[:cntrl:]]*' "$1" | head -1 | sed 's/^options: //' | tr ' ' '\n' | sort
}

results=$work/results.txt
: > "$results"
record() {  # job contender round cores main-file [clean-file]
  local main_kbps main_fps clean_kbps=- clean_fps
  read -r main_kbps main_fps < <(video_stats "$5")
  [ -n "${6:-}" ] && read -r clean_kbps clean_fps < <(video_stats "$6")
  echo "$1 $2 $3 $4 $main_kbps $clean_kbps $main_fps" >> "$results"
  printf '  %-10s %-6s round %d: %s cores, video %s kbit/s at %s fps%s\n' "$2" "$1" "$3" "$4" "$main_kbps" \
    "$main_fps" "$([ "$clean_kbps" = - ] || echo " + $clean_kbps at $clean_fps fps (clean)")"
  if [ "$3" = 1 ]; then
    if [ "$2" = ours ]; then
      x264_options "$5" > "$work/$1.ours.x264"
    elif [ -s "$work/$1.ours.x264" ]; then
      local differ
      differ=$(comm -3 "$work/$1.ours.x264" <(x264_options "$5") | tr -d '\t' | paste -sd' ')
      [ -z "$differ" ] || echo "            x264 settings that differ from ours: $differ"
    fi
  fi
}

out=$work/out
run_before() { binary=$before/src/app/tolvek run_ours "$1" "$2" before; }
run_ours() {  # job round [name]
  local job=$1 name=${3:-ours} size files kbps clean=false resolution=r1080p cores main= clean_file= file
  size=$(job_size "$job") files=$(job_files "$job") kbps=$(job_kbps "$job")
  ((files == 2)) && clean=true
  [ "$job" = 4k1 ] && resolution=r4K
  rm -rf "$videos"
  cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1, "recordCleanVideo": $clean,
 "recordingVideoResolution": "$resolution", "recordingVideoBitRate": $kbps, "showName": "Bench"}
JSON
  # The console says "ready" for the first link to configure the cue list,
  # then "announced" (the running cue) for each later one.
  local configured
  configured=$(grep -cE "^(ready 1 |announced )" "$work/console.txt")
  start_program --test-camera-file "$work/$job.yuyv" --test-camera-size "$size"
  wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen"
  wait_for 20 bash -c "[ \$(grep -cE '^(ready 1 |announced )' '$work/console.txt') -gt $configured ]" ||
    fail "the console link did not configure cue list 1"
  oscsend 127.0.0.1 "$osc_port" /tolvek/start
  wait_for 20 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
  console show 0.8 $(((seconds + warmup + 2) * 5 / 4))
  # The program itself: the start_program subshell, or its child.
  local program_pid
  program_pid=$(cat /proc/"$app_pid"/task/*/children 2>/dev/null | awk '{ print $1; exit }')
  program_pid=${program_pid:-$app_pid}
  # PEER_BENCH_PERF=PREFIX records where the program's time goes over the
  # window (perf record -g into PREFIX.JOB.NAME.ROUND; PEER_BENCH_PERF_OPTIONS
  # in its place: say, "--call-graph dwarf" where the libraries have no frame
  # pointers).
  if [ -n "${PEER_BENCH_PERF:-}" ]; then
    (sleep "$warmup"; perf record -q ${PEER_BENCH_PERF_OPTIONS:--g} -p "$program_pid" -o "$PEER_BENCH_PERF.$job.$name.$2" -- sleep "$seconds") \
      > /dev/null 2>&1 &
  fi
  cores=$(measure "$app_pid" "$work/threads.$job.$name.$2" "$program_pid")
  oscsend 127.0.0.1 "$osc_port" /tolvek/stop
  wait_for 60 movies_finished "$files" || fail "the movies did not finish: $(movies)"
  stop_program
  while IFS= read -r file; do
    case "$file" in
      *" Tolvek Clean.mov") clean_file=$file ;;
      *" Tolvek.mov") main=$file ;;
    esac
  done < <(movies)
  [ -n "$main" ] || fail "no main file: $(movies)"
  if ((files == 2)); then
    [ -n "$clean_file" ] || fail "no clean file: $(movies)"
    record "$job" "$name" "$2" "$cores" "$main" "$clean_file"
  else
    record "$job" "$name" "$2" "$cores" "$main"
  fi
}

# Waits for a peer started in the background and records its files. A peer
# paced by its input that ends well after its window fell behind real time
# (its files still say 30 fps): its cores then stand for less than the job.
finish_peer() {  # name job round pid cores log
  local waited=$SECONDS
  wait "$4" || fail "$1 failed: $(tail -5 "$6")"
  waited=$((SECONDS - waited))
  ((waited <= 10)) || echo "            $1 fell behind real time: it ended ${waited}s after its window"
  if (($(job_files "$2") == 2)); then
    record "$2" "$1" "$3" "$5" "$out/main.mov" "$out/clean.mov"
  else
    record "$2" "$1" "$3" "$5" "$out/main.mov"
  fi
}

# The peers run for the warm-up, the window and two seconds more.
peer_length() { echo $((warmup + seconds + 2)); }
# PEER_BENCH_PEER_X264=OPTIONS adds x264 options (x264-params form, e.g.
# sliced-threads=1:threads=4) to ffmpeg's and the floor's encoders, to hold
# them to the threads the program uses.
x264_args() {  # kbps [more x264 options]
  echo "-c:v libx264 -preset ultrafast -profile:v high -x264-params 8x8dct=1${PEER_BENCH_PEER_X264:+:$PEER_BENCH_PEER_X264}${2:+:$2} -b:v ${1}k -g 60"
}
# The program's x264 threading in x264-params form, from the settings its
# first file carries: threads, look-ahead threads, slicing (its look-ahead
# is never threaded).
ours_threading() {  # job
  [ -s "$work/$1.ours.x264" ] || return 1
  awk -F= '$1 == "threads" || $1 == "lookahead_threads" || $1 == "sliced_threads" { gsub(/_/, "-", $1); printf "%s=%s:", $1, $2 }
    END { printf "sync-lookahead=0\n" }' "$work/$1.ours.x264"
}
mov_args=(-movflags +frag_keyframe+empty_moov+default_base_moof -min_frag_duration 10000000)
aac_args=(-c:a aac -b:a 128k -ac 1 -ar 48000)

run_ffmpeg() {  # job round
  local job=$1 size files kbps h filters graph maps pid cores
  size=$(job_size "$job") files=$(job_files "$job") kbps=$(job_kbps "$job") h=${size#*x}
  rm -rf "$out"; mkdir -p "$out"
  filters=$(peer_drawtext_filters "$h")
  if ((files == 2)); then
    graph="[0:v]format=nv12,split=2[a][b];[a]$filters[main]"
    maps=(-map "[main]" -map 1:a $(x264_args "$kbps") "${aac_args[@]}" "${mov_args[@]}" "$out/main.mov"
      -map "[b]" -map 1:a $(x264_args "$kbps") "${aac_args[@]}" "${mov_args[@]}" "$out/clean.mov")
  else
    graph="[0:v]format=nv12,$filters[main]"
    maps=(-map "[main]" -map 1:a $(x264_args "$kbps") "${aac_args[@]}" "${mov_args[@]}" "$out/main.mov")
  fi
  # The lengths are the inputs' own: an output's would hold for one output only.
  ffmpeg -v error -nostdin -y -re -stream_loop -1 -t "$(peer_length)" -f rawvideo -pix_fmt yuyv422 -s "$size" \
    -r 30 -i "$work/$job.yuyv" -t "$(peer_length)" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
    -filter_complex "$graph" "${maps[@]}" > "$work/ffmpeg.txt" 2>&1 &
  pid=$!
  cores=$(measure "$pid")
  finish_peer ffmpeg "$job" "$2" "$pid" "$cores" "$work/ffmpeg.txt"
}

run_gstreamer() {  # job round
  local job=$1 size files kbps w h x264 pipeline pid cores
  size=$(job_size "$job") files=$(job_files "$job") kbps=$(job_kbps "$job") w=${size%x*} h=${size#*x}
  rm -rf "$out"; mkdir -p "$out"
  # An average bit rate without a VBV, as the others: x264enc's "cbr" pass
  # sets the VBV from its own properties (after the option string), and a
  # buffer of 0 ms leaves x264 without one.
  x264="x264enc speed-preset=ultrafast bitrate=$kbps key-int-max=60 vbv-buf-capacity=0 option-string=\"8x8dct=1\" ! video/x-h264,profile=high ! h264parse"
  # multifilesrc hands the whole file (one second) at a time: as many as the run lasts.
  pipeline="multifilesrc location=$work/$job.yuyv loop=true num-buffers=$(peer_length)
    ! rawvideoparse format=yuy2 width=$w height=$h framerate=30/1 ! clocksync ! videoconvert ! video/x-raw,format=NV12"
  if ((files == 2)); then
    pipeline+=" ! tee name=v v. ! queue ! $(peer_textoverlay_chain "$w" "$h") ! $x264 ! queue ! m1.video_0
      v. ! queue ! $x264 ! queue ! m2.video_0
      audiotestsrc freq=1000 samplesperbuffer=1600 num-buffers=$((30 * $(peer_length))) ! audio/x-raw,rate=48000,channels=1 ! avenc_aac bitrate=128000 ! aacparse
      ! tee name=a a. ! queue ! m1.audio_0 a. ! queue ! m2.audio_0
      qtmux name=m1 fragment-duration=10000 ! filesink location=$out/main.mov
      qtmux name=m2 fragment-duration=10000 ! filesink location=$out/clean.mov"
  else
    pipeline+=" ! $(peer_textoverlay_chain "$w" "$h") ! $x264 ! queue ! m1.video_0
      audiotestsrc freq=1000 samplesperbuffer=1600 num-buffers=$((30 * $(peer_length))) ! audio/x-raw,rate=48000,channels=1 ! avenc_aac bitrate=128000 ! aacparse
      ! queue ! m1.audio_0
      qtmux name=m1 fragment-duration=10000 ! filesink location=$out/main.mov"
  fi
  # The audio (1/30 s a buffer) ends with the pictures; the muxers pace it.
  # One line: eval would run each line of the description as a command of its own.
  eval "exec gst-launch-1.0 -q -e ${pipeline//$'\n'/ }" > "$work/gstreamer.txt" 2>&1 &
  pid=$!
  cores=$(measure "$pid")
  finish_peer gstreamer "$job" "$2" "$pid" "$cores" "$work/gstreamer.txt"
}

run_floor() {  # job round [name x264-options]
  local job=$1 name=${3:-floor} size files kbps maps pid cores
  size=$(job_size "$job") files=$(job_files "$job") kbps=$(job_kbps "$job")
  rm -rf "$out"; mkdir -p "$out"
  maps=(-map 0:v $(x264_args "$kbps" "${4:-}") "${mov_args[@]}" "$out/main.mov")
  ((files == 2)) && maps+=(-map 0:v $(x264_args "$kbps" "${4:-}") "${mov_args[@]}" "$out/clean.mov")
  ffmpeg -v error -nostdin -y -re -stream_loop -1 -t "$(peer_length)" -f rawvideo -pix_fmt nv12 -s "$size" -r 30 \
    -i "$work/$job.nv12" "${maps[@]}" > "$work/$name.txt" 2>&1 &
  pid=$!
  cores=$(measure "$pid")
  finish_peer "$name" "$job" "$2" "$pid" "$cores" "$work/$name.txt"
}
run_floor_split() {  # job round
  local job=$1 threading size files kbps pid cores
  if ! threading=$(ours_threading "$job"); then
    (($2 > 1)) || echo "  floor-split: not run, the program's threading is not known (it runs first in round one)"
    return 0
  fi
  size=$(job_size "$job") files=$(job_files "$job") kbps=$(job_kbps "$job")
  rm -rf "$out"; mkdir -p "$out"
  local input=(-re -stream_loop -1 -t "$(peer_length)" -f rawvideo -pix_fmt nv12 -s "$size" -r 30 -i "$work/$job.nv12")
  (
    ffmpeg -v error -nostdin -y "${input[@]}" -map 0:v $(x264_args "$kbps" "$threading") "${mov_args[@]}" \
      "$out/main.mov" &
    if ((files == 2)); then
      ffmpeg -v error -nostdin -y "${input[@]}" -map 0:v $(x264_args "$kbps" "$threading") "${mov_args[@]}" \
        "$out/clean.mov" &
    fi
    wait
  ) > "$work/floor-split.txt" 2>&1 &
  pid=$!
  cores=$(measure "$pid")
  finish_peer floor-split "$job" "$2" "$pid" "$cores" "$work/floor-split.txt"
}
run_floor_same() {  # job round
  local threading
  if ! threading=$(ours_threading "$1"); then
    (($2 > 1)) || echo "  floor-same: not run, the program's threading is not known (it runs first in round one)"
    return 0
  fi
  (($2 > 1)) || echo "  floor-same x264 threading: $threading"
  run_floor "$1" "$2" floor-same "$threading"
}

echo "rounds: $rounds of ${seconds}s (after ${warmup}s of warm-up), jobs: $jobs, contenders: ${contenders[*]}"
for ((round = 1; round <= rounds; round++)); do
  for job in $jobs; do
    echo "round $round, $job"
    # Each round starts with another contender.
    for ((k = 0; k < ${#contenders[@]}; k++)); do
      contender=${contenders[$(((k + round - 1) % ${#contenders[@]}))]}
      "run_${contender//-/_}" "$job" "$round"
    done
  done
done

# min median max of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'
}
column_of() { awk -v j="$1" -v c="$2" -v f="$3" '$1 == j && $2 == c { print $f }' "$results"; }

echo
echo "summary ($rounds rounds of ${seconds}s; cores = CPU time of the process tree / wall time)"
for job in $jobs; do
  echo "$job ($(job_size "$job"), $(job_files "$job") file(s) at $(job_kbps "$job") kbit/s):"
  for contender in "${contenders[@]}"; do
    read -r lo mid hi < <(column_of "$job" "$contender" 4 | stats)
    [ -n "${mid:-}" ] || continue
    printf '  %-10s cores min %.2f median %.2f max %.2f, fps median %s, video kbit/s median %s' "$contender" \
      "$lo" "$mid" "$hi" "$(column_of "$job" "$contender" 7 | stats | cut -d' ' -f2)" \
      "$(column_of "$job" "$contender" 5 | stats | cut -d' ' -f2)"
    if (($(job_files "$job") == 2)); then
      printf ' + %s (clean)' "$(column_of "$job" "$contender" 6 | stats | cut -d' ' -f2)"
    fi
    printf '\n'
  done
  for name in ours before; do
    ls "$work"/threads."$job.$name".* > /dev/null 2>&1 || continue
    printf '  %s by thread (median cores):' "$name"
    cat "$work"/threads."$job.$name".* | awk '{ print $1 }' | sort -u | while read -r thread; do
      printf '%s %s\n' "$thread" "$(cat "$work"/threads."$job.$name".* | awk -v n="$thread" '$1 == n { print $2 }' | stats |
        cut -d' ' -f2)"
    done | sort -k2 -gr | head -8 | awk '{ printf " %s %.2f", $1, $2 }'
    printf '\n'
  done
  ours=$(column_of "$job" ours 4 | stats | cut -d' ' -f2)
  for peer in ffmpeg gstreamer floor floor-same floor-split before; do
    theirs=$(column_of "$job" "$peer" 4 | stats | cut -d' ' -f2)
    [ -n "$ours" ] && [ -n "$theirs" ] || continue
    # Each round's own ratio.
    read -r lo _ hi < <(join <(awk -v j="$job" '$1 == j && $2 == "ours" { print $3, $4 }' "$results" | sort) \
      <(awk -v j="$job" -v p="$peer" '$1 == j && $2 == p { print $3, $4 }' "$results" | sort) |
      awk '$3 > 0 { print $2 / $3 }' | stats)
    awk -v p="$peer" -v a="$ours" -v b="$theirs" -v lo="$lo" -v hi="$hi" \
      'BEGIN { printf "  ours/%-10s %.2f (rounds %.2f-%.2f)\n", p, a / b, lo, hi }'
  done
done
