#!/usr/bin/env bash
# A disk that fills up while recording: the real program records into a
# recordings folder on a tmpfs of a few megabytes. The recording ends by
# itself, the program stays up, and the movie left on the full disk holds
# exactly its complete fragments: ffmpeg decodes it to its end without a
# single error line, and it keeps at least its first fragment (2 s).
# Needs root (a tmpfs mounted in the test's own mount namespace); skipped
# (77) otherwise.
set -uo pipefail
binary=$1
helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3190
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false}
JSON
mkdir -p "$videos"
if ! mount -t tmpfs -o size=4m tmpfs "$videos" 2> "$work/mount.txt"; then
  echo "SKIP: no tmpfs can be mounted here: $(cat "$work/mount.txt")"
  exit 77
fi
cleanup_steps+=("umount -l '$videos' 2> /dev/null")

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
recording() { [ "$(status_json "$osc_port" | jq -r '.rec.recording')" = true ]; }
started() { oscsend 127.0.0.1 "$osc_port" /tolvek/start; wait_for 5 recording; }
wait_for 30 started || fail "the recording did not start"
ended() { ! recording; }
wait_for 90 ended || fail "the recording on the full disk did not end by itself"
echo "disk: $(df -h "$videos" | tail -1)"
kill -0 "$app_pid" || fail "the program exited on the full disk"
grep -q "Main writer failed" "$work/program.txt" || fail "the program did not say why the recording ended"

mapfile -t files < <(movies)
[ "${#files[@]}" = 1 ] || fail "expected one movie, found: ${files[*]}"
file=${files[0]}
errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)
[ -z "$errors" ] || fail "the movie on the full disk decodes with errors: ${errors:0:600}"
d=$(duration_of "$file")
echo "kept: $(basename "$file"): ${d}s, $(stat -c %s "$file") bytes"
awk -v d="$d" 'BEGIN { exit !(d >= 1.9) }' || fail "the movie keeps only ${d}s"
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$file")
decoded=$(ffmpeg -nostdin -v error -i "$file" -map 0:v -f null - -progress - 2>/dev/null | sed -n 's/^frame=//p' | tail -1)
[ "$frames" = "$decoded" ] || fail "the index announces $frames frames, $decoded decode"
stop_program
echo "PASS"
