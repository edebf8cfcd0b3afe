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
# A script's own clean-up steps, run first: cleanup_steps+=('command ...').
# (A trap of the script's own would hide the exit status from cleanup.)
cleanup_steps=()
cleanup() {
  local status=$? step
  for step in "${cleanup_steps[@]}"; do eval "$step"; done
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  # The peers (Xvfb among them) get SIGTERM first, so they remove their
  # sockets and lock files.
  local pid= i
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
  # A program that is still running but did not do what was waited for may
  # hang: where it stands.
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null && command -v gdb > /dev/null; then
    echo "--- the running program's threads"
    timeout 60 gdb -q -nx -batch -p "$app_pid" -ex 'set pagination off' -ex 'thread apply all bt 25' 2>&1 |
      grep -v '^\[New LWP\|^warning:\|^Downloading' | head -n 400 || true
  fi
  exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_DOCUMENTS_DIR=$work/home/Documents
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The checks read the program's developer lines: on standard output, as
# --verbose prints them (a script that checks the user's output unsets it).
export TOLVEK_VERBOSE=${TOLVEK_VERBOSE:-1}
# The caller's session bus belongs to the caller's home; one started for the
# test by tests/support/with-secret-service.sh (its keyring) is kept.
[ "${TOLVEK_SECRET_SERVICE:-}" = 1 ] || unset DBUS_SESSION_BUS_ADDRESS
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
# (and nothing set) without Xvfb. start_xvfb [more Xvfb options].
# -noreset: by default the server resets when its last client goes, and a
# client that connects while it resets (a program restarted at once after a
# kill) gets no answer until another client comes, then fails to connect.
display=
xvfb_pid=
start_xvfb() {
  command -v Xvfb > /dev/null || return 1
  : > "$work/display"
  Xvfb -displayfd 4 -noreset -screen 0 1600x1000x24 -nolisten tcp "$@" 4> "$work/display" >> "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  peer_pids+=($!)
  wait_for 30 test -s "$work/display" || return 1
  display=:$(head -1 "$work/display")
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
}
# restart_xvfb: a fresh X server in place of the running one. After one of
# its clients is killed, Xvfb now and then leaves the next client's
# connection setup unread until yet another client connects, so a program
# started alone after a SIGKILL waits in XOpenDisplay for good.
restart_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill -TERM "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  start_xvfb
}

# A veth pair whose first end holds a TEST-NET address: in a namespace of the
# test's own (tests/support/in-private-netns.sh) it is the one network path
# besides loopback. veth_up NAME ADDRESS/PREFIX adds it (or brings it up
# again); veth_down NAME takes it down; veth_del NAME removes it.
veth_up() {
  ip link show "$1" > /dev/null 2>&1 || {
    ip link add "$1" type veth peer name "$1p" && ip addr add "$2" dev "$1"
  } || return 1
  ip link set "$1p" up && ip link set "$1" up
}
veth_down() { ip link set "$1" down; }
veth_del() { ip link del "$1" 2> /dev/null; }
# The fake Eos console on loopback, driven through a pipe:
# start_fake_console PORT [options of tolvek-fake-console...], then
# `console fire 11 Dawn` and the like; its lines in console.txt.
start_fake_console() {
  mkfifo "$work/console.in"
  "$helpers/tolvek-fake-console" "$@" < "$work/console.in" > "$work/console.txt" 2>&1 &
  peer_pids+=($!)
  exec 5> "$work/console.in"
  wait_for 10 grep -q "^listening $1" "$work/console.txt" || fail "the fake console does not listen on $1"
}
console() { echo "$*" >&5; }

# The fake QLab workspace on loopback, driven through a pipe:
# start_fake_qlab PORT [WORKSPACE_ID WORKSPACE_NAME], then `qlab cue …`,
# `qlab start ID`; its lines in qlab.txt.
start_fake_qlab() {
  mkfifo "$work/qlab.in"
  "$helpers/tolvek-fake-qlab" "$1" "${2:-8A5E7C6B-1F2D-4E3A-9B8C-7D6E5F4A3B2C}" "${3:-Tempest Sound}" \
    < "$work/qlab.in" > "$work/qlab.txt" 2>&1 &
  peer_pids+=($!)
  exec 6> "$work/qlab.in"
  wait_for 10 grep -q "^listening $1" "$work/qlab.txt" || fail "the fake QLab does not listen on $1"
}
qlab() { echo "$*" >&6; }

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
# The e2e tests share one network namespace and run side by side, so the
# reply port follows the control port (each test locks its own): a fixed one
# would hand one test the other program's status.
status_json() {
  local port=$1 dump=$work/status-dump.txt attempt
  local status_reply_port=$((40000 + port % 20000))
  : > "$dump"
  oscdump -L "$status_reply_port" > "$dump" 2>&1 &
  local dump_pid=$!
  wait_for 5 listening_udp "$status_reply_port" || { kill "$dump_pid"; return 1; }
  # A loaded machine may answer late: ask again, for up to half a minute.
  for attempt in 1 2 3 4 5 6; do
    oscsend 127.0.0.1 "$port" /tolvek/status/json i "$status_reply_port"
    wait_for 5 grep -q "/tolvek/out/status/json" "$dump" && break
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

# True once the program's status counts at least $2 seconds of recording:
# recorded_for PORT SECONDS.
recorded_for() {
  local seconds
  seconds=$(status_json "$1" | jq -r '.rec.rec_sec // 0') || return 1
  [ "${seconds:-0}" -ge "$2" ] 2> /dev/null
}
# True when each of the movies ffprobe reads lasts at least $1 seconds and
# there are at least $2 of them (a fragment of a file still being written).
movies_last() {
  local least=$1 want=$2 file d files
  mapfile -t files < <(movies)
  [ "${#files[@]}" -ge "$want" ] || return 1
  for file in "${files[@]}"; do
    d=$(duration_of "$file") || return 1
    awk -v d="$d" -v l="$least" 'BEGIN { exit !(d + 0 >= l) }' || return 1
  done
}

# The movies below Videos, one a line (the names hold spaces).
movies() { find "$videos" -name '*.mov' 2>/dev/null | sort; }
duration_of() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null; }
# True when the movie is complete: its writer has retired the fragments,
# leaving a standard movie (no 'moof' among the top-level atoms, the 'moov'
# last). A recording still being written, or cut off, holds fragments, and
# it reads with a duration all the same (its header is on disk from the
# start).
movie_complete() {
  python3 - "$1" <<'PY'
import struct, sys
kinds, pos = [], 0
with open(sys.argv[1], "rb") as f:
    end = f.seek(0, 2)
    while pos + 8 <= end:
        f.seek(pos)
        size, kind = struct.unpack(">I4s", f.read(8))
        if size == 1:
            size = struct.unpack(">Q", f.read(8))[0]
        elif size == 0:
            size = end - pos
        if size < 8:
            sys.exit(1)
        kinds.append(kind)
        pos += size
sys.exit(0 if pos == end and kinds and kinds[-1] == b"moov" and b"moof" not in kinds else 1)
PY
}
# True when every movie is complete and has a duration, and there are at
# least $1 of them.
movies_finished() {
  local want=$1 file d files
  mapfile -t files < <(movies)
  [ "${#files[@]}" -ge "$want" ] || return 1
  for file in "${files[@]}"; do
    movie_complete "$file" || return 1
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

# Pixel probes of a screenshot (ImageMagick). region_box PNG X Y W H: the
# box "W H X Y" of the pixels in the region that are not black (a channel
# above 3 %), in the picture's coordinates.
region_box() {
  convert "$1" -crop "$4x$5+$2+$3" -threshold 3% -format '%@' info: 2> /dev/null |
    awk -F'[x+]' -v x="$2" -v y="$3" '{ print $1, $2, $3 + x, $4 + y }'
}
# colour_rows PNG X Y W H R G B TOL MINRUN: "FIRST LAST LONGEST": the first and
# the last row of the region holding at least MINRUN pixels side by side
# within TOL of the colour on every channel, and the longest such run (rows
# in the picture's coordinates; "-1 -1 LONGEST" when no row has one).
colour_rows() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- 2> /dev/null |
    awk -F'[,:() ]+' -v r="$6" -v g="$7" -v b="$8" -v tol="$9" -v min="${10}" -v y0="$3" '
      function near(a, c) { return a - c <= tol && c - a <= tol }
      NR == 1 { next }
      {
        x = $1; y = $2
        if (y != row) { row = y; run = 0; last = -2 }
        if (near($3, r) && near($4, g) && near($5, b)) {
          run = (x == last + 1) ? run + 1 : 1; last = x
          if (run > longest) longest = run
          if (run >= min) { if (first == "") first = y + y0; final = y + y0 }
        }
      }
      END { print (first == "" ? -1 : first), (first == "" ? -1 : final), longest + 0 }'
}
