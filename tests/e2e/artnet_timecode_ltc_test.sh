#!/usr/bin/env bash
# The real program records while a test sender sends 25 fps Art-Net timecode
# over loopback from 10:20:30:00, then stops on a frame 24. libltc reads the
# movie's LTC track: codewords of 1920 samples (25 fps) carrying the sent
# values one frame after another, no frame number of 25 or more, and at the
# end the overlay's freewheel two frames past the last value sent, counted at
# 25 fps (10:20:3x:24 → 10:20:3y:01; taken for 30 fps it would be :26).
# Usage: artnet_timecode_ltc_test.sh <tolvek> <helpers folder>
set -euo pipefail
binary=$1 helpers=$2
source "$(dirname "$0")/e2e-lib.sh"

osc_port=3197 artnet_port=6461
cat > "$settings_file" <<JSON
{"oscControlEnabled": true, "oscUdpPort": $osc_port, "webInterfaceEnabled": false,
 "timecodeInputSource": 3, "artNetTimecodePort": $artnet_port, "writeLTCTimecodeTrack": true}
JSON

start_program
wait_for 30 listening_udp "$osc_port" || fail "the OSC control server does not listen on $osc_port"
wait_for 30 listening_udp "$artnet_port" || fail "the Art-Net receiver does not listen on $artnet_port"

# The sender: one ArtTimeCode packet (type 1, EBU 25 fps) every 40 ms. Once
# the stop file exists it goes on to the next frame 24 and stops there; it
# says "held" one and a half seconds later; it ends by itself within two minutes.
python3 - "$artnet_port" "$work/stop-sending" > "$work/sender.txt" 2>&1 <<'PY' &
import os, signal, socket, sys, time
# The clean-up's SIGTERM is let pass: it ends the sender with SIGKILL.
signal.signal(signal.SIGTERM, signal.SIG_IGN)
port, stop = int(sys.argv[1]), sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
first = ((10 * 60 + 20) * 60 + 30) * 25
t0 = time.monotonic()
for i in range(25 * 60):
    n = first + i
    f, sec, m, h = n % 25, n // 25 % 60, n // 1500 % 60, n // 90000
    s.sendto(b'Art-Net\0' + bytes([0x00, 0x97, 0, 14, 0, 0, f, sec, m, h, 1]), ('127.0.0.1', port))
    print(f"sent {i} {h:02d}:{m:02d}:{sec:02d}:{f:02d}", flush=True)
    if f == 24 and os.path.exists(stop):
        break
    time.sleep(max(0.0, t0 + (i + 1) / 25 - time.monotonic()))
time.sleep(1.5)
print("held", flush=True)
time.sleep(60)  # until the clean-up ends it
PY
peer_pids+=($!)
sent_count() {
  local n
  n=$(grep -c '^sent ' "$work/sender.txt" 2> /dev/null) || true
  echo "${n:-0}"
}
sent_more_than() { [ "$(sent_count)" -gt "$1" ]; }
wait_for 10 sent_more_than 0 || fail "the sender sent nothing"

# The camera's first frames come within a few seconds of the start.
start_recording() {
  oscsend 127.0.0.1 "$osc_port" /tolvek/start
  [ "$(status_json "$osc_port" | jq -r .rec.recording)" = true ]
}
wait_for 30 start_recording || fail "the status does not say recording"
# Four seconds of timecode (100 packets) into the recording, then the hold.
started=$(sent_count)
wait_for 30 sent_more_than $((started + 100)) || fail "the sender stalled"
touch "$work/stop-sending"
wait_for 10 grep -q '^held' "$work/sender.txt" || fail "the sender did not stop"
oscsend 127.0.0.1 "$osc_port" /tolvek/stop
wait_for 30 movies_finished 1 || fail "no finished movie: $(movies)"
main=$(movies | grep -v ' Clean\.mov$' | head -1)
[ -n "$main" ] || fail "no main movie"

streams=$(ffprobe -v error -show_streams -of json "$main") || fail "ffprobe cannot read the movie"
ltc=$(jq '[.streams[] | select(.codec_type == "audio") | .codec_name] | index("pcm_s16le")' <<<"$streams")
[ "$ltc" != null ] || fail "no LTC track (pcm_s16le) in the movie: $(jq -c '[.streams[].codec_name]' <<<"$streams")"
ffmpeg -v error -i "$main" -map "0:a:$ltc" -f s16le -acodec pcm_s16le "$work/ltc.s16" || fail "cannot extract the LTC"
"$helpers/tolvek-ltc-probe" "$work/ltc.s16" 1920 > "$work/ltc-decoded.txt" || fail "the LTC probe failed"
first_sent=$(grep -m1 '^sent ' "$work/sender.txt" | cut -d' ' -f3)
last_sent=$(grep '^sent ' "$work/sender.txt" | tail -1 | cut -d' ' -f3)
echo "sent $first_sent … $last_sent; LTC codewords: $(wc -l < "$work/ltc-decoded.txt")"

python3 - "$work/ltc-decoded.txt" "$(stat -c %s "$work/ltc.s16")" "$first_sent" "$last_sent" <<'PY' ||
import sys
lines = [l.split() for l in open(sys.argv[1])]
samples = int(sys.argv[2]) // 2
def number(text):
    h, m, s, f = (int(x) for x in text.split(':'))
    return ((h * 60 + m) * 60 + s) * 25 + f
def text(n):
    return f"{n // 90000:02d}:{n // 1500 % 60:02d}:{n // 25 % 60:02d}:{n % 25:02d}"
first, last = number(sys.argv[3]), number(sys.argv[4])
held = last + 2
problems = []
misfits = []  # codewords not of a 25 fps length: only where a restart cut one short
values = []
for start, end, tc, drop in lines:
    h, m, s, f = (int(x) for x in tc.split(':'))
    if f >= 25: problems.append(f"{tc}: frame {f} does not exist at 25 fps")
    if drop != '0': problems.append(f"{tc}: drop-frame flag")
    length = int(end) - int(start) + 1
    if abs(length - 1920) > 60: misfits.append(f"{tc}: {length} samples, not a 25 fps frame")
    values.append(number(tc))
# The last frames of a recording are written without events after them to
# tell a hold: the final codeword may run one frame on.
if len(values) > 1 and values[-1] == held + 1 and values[-2] == held: values.pop()
for n in values:
    if not first <= n <= held: problems.append(f"{text(n)}: not among the sent values {text(first)} … {text(held)}")
steps = [b - a for a, b in zip(values, values[1:])]
onwards = sum(1 for d in steps if d == 1)
repeats = sum(1 for d in steps if d == 0)
others = [d for d in steps if d not in (0, 1)]
clean = samples // 1920
print(f"{len(values)} of {clean} codewords; steps: {onwards} +1, {repeats} held, others {others}; misfits {misfits}")
# On a loaded machine video frames show the overlay's timecode late (or
# early) for a few frames; the LTC runs on through that. Only a stall longer
# than the track writer's half-second lookahead restarts it, and a frame
# shown late as the timecode comes to its hold may step it back one.
if len(values) < 0.9 * clean: problems.append(f"only {len(values)} of {clean} codewords decode")
if len(others) > 2: problems.append(f"the LTC restarted {len(others)} times: {others}")
if len(misfits) > len(others) + 1: problems += misfits
if not values or values[-1] != held:
    problems.append(f"ends on {text(values[-1]) if values else 'nothing'}, not {text(held)} (held two frames on at 25 fps)")
for p in problems[:20]: print(p)
sys.exit(1 if problems else 0)
PY
  fail "the LTC track does not carry the sent 25 fps timecode"
cp "$work/ltc-decoded.txt" "$artifacts/artnet-ltc-decoded.txt"

stop_program
echo "PASS"
