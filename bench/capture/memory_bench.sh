#!/usr/bin/env bash
# The running program's resident memory over a long recording: it records
# both files (overlaid and clean) from the synthetic camera while the fake
# console plays a live show (a cue every 2 s), with the window shown on an X
# server of its own (Xvfb) when there is one. Prints the resident memory
# (VmRSS) of the program at every minute of the recording, its peak, and the
# slope after the first minute in MB per hour and percent per hour of the
# first-minute figure (goals: at most 250 MB at 1080p, 1 %/h; 4K scaled by
# the pixel count of its one file).
#
#   bench/capture/memory_bench.sh [--minutes N] [--resolution r1080p|r4K] [--no-clean]
#                                 [--breakdown] [--breakdown-at "M1 M2 ..."] [BUILD_DIR]
#
# N defaults to 3. --breakdown prints, after the first and the last minute
# (and after each minute --breakdown-at lists),
# the program's threads by name and its resident memory by kind of mapping
# (malloc arenas, the main heap, other anonymous memory such as x264's
# pictures, thread stacks, libraries, fonts, shared memory), so what grows
# in between shows.
# MEMORY_BENCH_WRAP=COMMAND runs the program under COMMAND, e.g.
#   MEMORY_BENCH_WRAP="heaptrack -o /tmp/tolvek.heaptrack"
# (the figures are then those of the program, the wrapper's own child). Run it in the private network namespace, as the tests run
# (it uses the fixed ports 3087 and 8000):
#   unshare --net --mount --propagation private -- bash scripts/in-netns.sh \
#     bash bench/capture/memory_bench.sh --minutes 30
# The synthetic camera films at the recording's size (--test-camera-size).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
minutes=3 resolution=r1080p clean=1 breakdown=0 breakdown_at= build=$root/build
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --resolution) resolution=$2; shift 2 ;;
    --no-clean) clean=0; shift ;;
    --breakdown) breakdown=1; shift ;;
    --breakdown-at) breakdown=1; breakdown_at=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
binary=$build/src/app/tolvek
helpers=$build/tests/e2e
for program in "$binary" "$helpers/tolvek-fake-console"; do
  [ -x "$program" ] || { echo "missing $program: build first"; exit 2; }
done
source "$root/tests/e2e/e2e-lib.sh"

osc_port=3087
eos_port=8000
case $resolution in
  r4K) camera_size=3840x2160 ;;
  r720p) camera_size=1280x720 ;;
  *) camera_size=1920x1080 ;;
esac
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "eosHost": "127.0.0.1", "eosPort": $eos_port, "eosCueList": 1,
 "recordingVideoResolution": "$resolution", "showName": "Bench"}
JSON

if start_xvfb; then echo "window: shown on Xvfb $display"; else echo "window: offscreen (no Xvfb)"; fi

start_fake_console "$eos_port"

if [ -n "${MEMORY_BENCH_WRAP:-}" ]; then
  # shellcheck disable=SC2086 # the wrapper is a command with its options
  (with_core_dumps $MEMORY_BENCH_WRAP "$binary" --test-camera-size "$camera_size") >> "$work/program.txt" 2>&1 &
  wrapper_pid=$!
  wait_for 30 bash -c "pgrep -P $wrapper_pid -x tolvek > /dev/null" || fail "the wrapped program did not start"
  app_pid=$(pgrep -P "$wrapper_pid" -x tolvek)
else
  start_program --test-camera-size "$camera_size"
fi
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen"
wait_for 20 grep -q "^ready 1 " "$work/console.txt" || fail "the console link did not configure cue list 1"
[ "$clean" = 1 ] && switch_clean_file_on "$osc_port"
oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 bash -c "[ -n \"\$(find '$videos' -name '*.mov' 2>/dev/null)\" ]" || fail "no movie after the start"
console show 2 $((minutes * 30 + 30))

# The threads by name, and the resident memory by kind of mapping. glibc
# maps a thread's stack right above its guard page, and a malloc arena as a
# 64 MB reservation aligned to 64 MB: its used part (one mapping or several,
# as the kernel splits it) and the rest without access; the main heap is
# [heap].
print_breakdown() {
  echo "threads $(ls "/proc/$app_pid/task" | wc -l)"
  cat /proc/"$app_pid"/task/*/comm | sed 's/[0-9]*$/N/' | sort | uniq -c | sort -rn |
    awk '{ printf "  threads %4d %s\n", $1, $2 }'
  awk '
    # 64 MB alignment: the low 26 bits are zero (six zero hex digits, the
    # seventh a multiple of 4).
    function aligned64(hex) {
      return length(hex) > 7 && substr(hex, length(hex) - 5) == "000000" &&
             index("048c", substr(hex, length(hex) - 6, 1)) > 0
    }
    /^[0-9a-f]+-[0-9a-f]+ / {
      n++; split($1, r, "-"); from[n] = r[1]; to[n] = r[2]; perms[n] = $2; name[n] = $6; next
    }
    /^Size:/ { size[n] = $2; next }
    /^Rss:/ { rss[n] = $2 }
    END {
      for (i = 1; i <= n; i++) {
        if (name[i] != "" || !aligned64(from[i])) continue
        sum = 0
        for (j = i; j <= n && name[j] == "" && sum < 65536; j++) {
          if (j > i && from[j] != to[j - 1]) break
          sum += size[j]
        }
        if (sum == 65536) for (k = i; k < j; k++) arena[k] = 1
      }
      for (i = 1; i <= n; i++) {
        f = name[i]
        if (f == "") {
          if (arena[i]) kind = (perms[i] == "---p") ? "no access" : "malloc arenas"
          else if (perms[i] == "---p") kind = "no access"
          else if (i > 1 && perms[i - 1] == "---p" && name[i - 1] == "" && size[i - 1] == 4) kind = "thread stacks"
          else kind = "anonymous (other)"
        } else if (f ~ /^\[/) kind = f
        else if (f ~ /\.(ttf|otf|ttc|pfb|pfa)$/ || f ~ /fontconfig/) kind = "fonts"
        else if (f ~ /^\/dev\/shm|^\/memfd:|^\/SYSV/) kind = "shared memory"
        else if (f ~ /\.so/) kind = "libraries"
        else kind = "other files"
        total[kind] += rss[i]
      }
      for (k in total) if (total[k] >= 512) printf "  rss_MB %7.1f %s\n", total[k] / 1024, k
    }
  ' "/proc/$app_pid/smaps" | sort -k2 -rn
}

hwm_mb() { awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$app_pid/status"; }
echo "recording $resolution, clean file $([ "$clean" = 1 ] && echo on || echo off), $minutes minutes"
start=$(date +%s.%N)
samples=()
for ((m = 1; m <= minutes; m++)); do
  # The lowest of the minute's last 10 s, read ten times a second: the
  # 10-second fragments wait in memory until written, so readings climb by
  # about 5 MB between two fragments, half a MB in the first second after
  # one; read once a second, the low would land anywhere in that second.
  sleep "$(awk -v s="$start" -v m="$m" -v now="$(date +%s.%N)" 'BEGIN { d = s + 60 * m - 10 - now; print (d > 0 ? d : 0) }')"
  low=
  for ((i = 0; i < 100; i++)); do
    read -r _ value _ < <(grep '^VmRSS:' "/proc/$app_pid/status" 2>/dev/null)
    [ -n "$value" ] || fail "the program ended"
    if [ -z "$low" ] || [ "$value" -lt "$low" ]; then low=$value; fi
    sleep 0.1
  done
  low=$(awk -v kb="$low" 'BEGIN { printf "%.1f", kb / 1024 }')
  samples+=("$low")
  echo "minute $m rss_MB $low"
  if [ "$breakdown" = 1 ] && { [ "$m" = 1 ] || [ "$m" = "$minutes" ] || [[ " $breakdown_at " == *" $m "* ]]; }; then
    print_breakdown
  fi
done
peak=$(hwm_mb)
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 120 movies_finished $((clean + 1)) || fail "the movies did not finish: $(movies)"
if [ -n "${MEMORY_BENCH_WRAP:-}" ]; then
  kill -TERM "$app_pid"
  wait "$wrapper_pid"
  app_pid=
else
  stop_program
fi

echo "peak_rss_MB $peak"
# The least-squares slope over minutes 2..N (the first minute warms up).
printf '%s\n' "${samples[@]}" | awk -v first="${samples[0]}" '
  NR >= 2 { n++; x = NR; sx += x; sy += $1; sxx += x * x; sxy += x * $1 }
  END {
    if (n < 2) { print "slope: needs --minutes 3 or more"; exit }
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60
    printf "slope_MB_per_h %.2f slope_pct_per_h %.2f (of %s MB, minutes 2-%d)\n", slope, 100 * slope / first, first, NR
  }'
