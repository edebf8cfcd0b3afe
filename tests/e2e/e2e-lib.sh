# Shared steps of the end-to-end scripts: a fresh home with the program's
# settings file, starting and stopping the program and its peers, OSC status
# queries and the checks of finished movies. Sourced; the script sets
# `binary` (the program) and `helpers` (the folder of tolvek-fake-console and
# tolvek-overlay-probe) first.

work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/crash-lib.sh"
artifacts=${TOLVEK_BINARY_DIR:-$work}/artifacts/e2e
mkdir -p "$artifacts"
app_pid=
peer_pids=()
cleanup() {
  local status=$?
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  # The peers (Xvfb among them) get SIGTERM first, so they remove their
  # sockets and lock files.
  local pid i
  for pid in "${peer_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for ((i = 0; i < 20; i++)); do
    for pid in "${peer_pids[@]}"; do kill -0 "$pid" 2>/dev/null && break; done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  for pid in "${peer_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  show_crash_backtraces || status=1
  # E2E_KEEP=1 keeps the home, the movies and the logs for a look.
  if [ "${E2E_KEEP:-0}" = 1 ]; then echo "kept: $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  local log
  for log in "$work"/*.txt; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")"
    tail -n 80 "$log"
  done
  exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_DOCUMENTS_DIR=$work/home/Documents
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_CONFIG_HOME/Tolvek" "$XDG_DOCUMENTS_DIR"
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$XDG_DOCUMENTS_DIR" > "$XDG_CONFIG_HOME/user-dirs.dirs"
videos=$XDG_DOCUMENTS_DIR/Tolvek/Videos
settings_file=$XDG_CONFIG_HOME/Tolvek/Tolvek.json

wait_for() {  # seconds, command...
  local tries=$(( $1 * 10 )) i; shift
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
listening_udp() { ss -Hlun "sport = :$1" | grep -q .; }
listening_tcp() { ss -Hltn "sport = :$1" | grep -q .; }

# An X server of its own (Xvfb), where the program's window can be seen,
# screenshotted and typed into: sets DISPLAY and the xcb platform. False
# (and nothing set) without Xvfb.
display=
start_xvfb() {
  command -v Xvfb > /dev/null || return 1
  Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4> "$work/display" > "$work/xvfb.log" 2>&1 &
  peer_pids+=($!)
  wait_for 10 test -s "$work/display" || return 1
  display=:$(head -1 "$work/display")
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
}

# start_program [arguments...]: the program, its output in program.txt (appended
# to, so a restart keeps the first run's lines).
start_program() {
  (with_core_dumps "$binary" "$@") >> "$work/program.txt" 2>&1 &
  app_pid=$!
}
# stop_program: SIGTERM, then the exit status must be 0 within 20 s.
stop_program() {
  kill -TERM "$app_pid"
  local i status=0
  for ((i = 0; i < 200; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "still running 20 s after SIGTERM"
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" = 0 ] || fail "exit status $status after SIGTERM"
}
kill_program() {
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null
  app_pid=
}

# JSON status of the program through its OSC control port: status_json PORT.
status_reply_port=39187
status_json() {
  local port=$1 dump=$work/status-dump.txt attempt
  : > "$dump"
  oscdump -L "$status_reply_port" > "$dump" 2>&1 &
  local dump_pid=$!
  wait_for 5 listening_udp "$status_reply_port" || { kill "$dump_pid"; return 1; }
  for attempt in 1 2 3; do
    oscsend 127.0.0.1 "$port" /tolvek/status/json i "$status_reply_port"
    wait_for 2 grep -q "/tolvek/out/status/json" "$dump" && break
  done
  kill "$dump_pid" 2>/dev/null
  wait "$dump_pid" 2>/dev/null
  # oscdump prints: [time tag] /tolvek/out/status/json s "{...}"
  sed -n 's|^.*/tolvek/out/status/json s "\(.*\)"$|\1|p' "$dump" | tail -1
}

# The clean file on, by the remote command "/tolvek/set/clean".
switch_clean_file_on() {
  oscsend 127.0.0.1 "$1" /tolvek/set/clean i 1
  clean_on() { [ "$(status_json "$1" | jq -r .clean)" = true ]; }
  wait_for 10 clean_on "$1" || fail "the remote command did not switch the clean file on"
}

# The movies below Videos, one a line (the names hold spaces).
movies() { find "$videos" -name '*.mov' 2>/dev/null | sort; }
duration_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }
# True when every movie has a duration (its writer finished it) and there
# are at least $1 of them.
movies_finished() {
  local want=$1 file d files
  mapfile -t files < <(movies)
  [ "${#files[@]}" -ge "$want" ] || return 1
  for file in "${files[@]}"; do
    d=$(duration_of "$file") || return 1
    [ -n "$d" ] && [ "$d" != N/A ] || return 1
  done
}
# A movie plays when ffmpeg decodes all of its video without an error.
plays() {
  local out
  out=$(ffmpeg -v error -xerror -i "$1" -map 0:v -f null - 2>&1) && [ -z "$out" ]
}
frame_at() {  # movie, seconds, png: the first frame at or after the time
  ffmpeg -v error -y -ss "$(awk -v t="$2" 'BEGIN { printf "%.4f", t - 0.002 }')" -i "$1" -frames:v 1 "$3"
}
frame_times() { ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$1" | sort -g; }
# The first frame time at or after $3 that both movies hold: the same camera
# frame (a loaded machine drops frames in one file and not in the other).
common_frame_time() {
  awk -v t="$3" 'NR == FNR { held[$1] = 1; next } $1 >= t && ($1 in held) { print $1; exit }' \
    <(frame_times "$2") <(frame_times "$1")
}
