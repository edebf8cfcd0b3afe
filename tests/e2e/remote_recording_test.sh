#!/usr/bin/env bash
# The real program (offscreen, in the private namespace, a fresh HOME) records
# from the synthetic camera on a remote command: `/tolvek/start` on its OSC
# control port, a few seconds, `/tolvek/stop`; the movie lands in
# ~/Documents/Tolvek/Videos/ and ffprobe reads a video stream of that length.
set -euo pipefail
binary=$1
work=$(mktemp -d)
source "$(dirname "$0")/crash-lib.sh"
app_pid=
cleanup() {
  local status=$?
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  show_crash_backtraces || status=1
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- program output"; cat "$work/out.txt" || true; exit 1; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_DOCUMENTS_DIR=$work/home/Documents
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/Tolvek" "$XDG_DOCUMENTS_DIR"
osc_port=3087
cat > "$XDG_CONFIG_HOME/Tolvek/Tolvek.json" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false}
JSON
videos=$XDG_DOCUMENTS_DIR/Tolvek/Videos

(with_core_dumps "$binary") > "$work/out.txt" 2>&1 &
app_pid=$!

wait_for() {  # seconds, command...
  local tries=$(( $1 * 10 )) i; shift
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
listening_udp() { ss -Hlun "sport = :$osc_port" | grep -q .; }
movies() { find "$videos" -name '*.mov' 2>/dev/null; }
has_movie() { [ -n "$(movies)" ]; }
wait_for 30 listening_udp || fail "the OSC control server does not listen on $osc_port"
# The camera needs a moment to deliver its first frames.
sleep 2

oscsend 127.0.0.1 "$osc_port" /tolvek/start
wait_for 10 has_movie || fail "no movie appeared in $videos after /tolvek/start"
sleep 4
oscsend 127.0.0.1 "$osc_port" /tolvek/stop

# The file is complete once ffprobe reads its duration.
duration_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }
# The names hold spaces: read them one a line.
finished() {
  local file d files
  mapfile -t files < <(movies)
  for file in "${files[@]}"; do
    d=$(duration_of "$file") || continue
    [ -n "$d" ] && [ "$d" != N/A ] && return 0
  done
  return 1
}
wait_for 20 finished || fail "no complete movie after /tolvek/stop: $(movies)"
mapfile -t files < <(movies)
kill -0 "$app_pid" || fail "the program exited"

ok=
for file in "${files[@]}"; do
  d=$(duration_of "$file")
  video=$(ffprobe -v error -select_streams v -show_entries stream=codec_type -of csv=p=0 "$file" | head -1)
  echo "$(basename "$file"): ${d}s, stream ${video}"
  if [ "$video" = video ] && awk -v d="$d" 'BEGIN { exit !(d >= 2.5 && d <= 12) }'; then ok=1; fi
done
[ -n "$ok" ] || fail "no movie with a video stream of about four seconds"

kill -TERM "$app_pid"
for ((i = 0; i < 100; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
echo "PASS"
