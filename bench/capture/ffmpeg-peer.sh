#!/usr/bin/env bash
# The recording job done by ffmpeg, for the ratio beside capture_engine_bench:
# a YUYV camera-format source, the show's texts burnt in with drawtext into
# one of two H.264 outputs (or one 4K output), libx264 at the engine's preset,
# profile and bit rate, written as QuickTime files. Reports CPU seconds (user +
# system, all threads) per second of 30 fps video.
#   bench/capture/ffmpeg-peer.sh [1080p|1080p-grain|4k] [frames]
set -euo pipefail
mode=${1:-1080p}
frames=${2:-300}
case $mode in
  1080p) size=1920x1080 rate=6M outputs=2 noise="" ;;
  1080p-grain) size=1920x1080 rate=6M outputs=2 noise=",noise=alls=40:allf=t" ;;
  4k) size=3840x2160 rate=24M outputs=1 noise="" ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
work=$(mktemp -d /tmp/tolvek-ffmpeg-peer-XXXXXX)
trap 'rm -rf "$work"' EXIT
# One second of source pictures (not timed), looped for the run as the engine
# bench loops its YUYV pictures.
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30$noise" -frames:v 30 -pix_fmt yuyv422 \
  -f rawvideo "$work/source.yuyv"
source "$(dirname "$0")/peer-overlay.sh"
h=${size#*x}
filters=$(peer_drawtext_filters "$h")
x264=(-c:v libx264 -preset ultrafast -profile:v high -x264-params 8x8dct=1 -b:v "$rate" -g 60)
if ((outputs == 2)); then
  graph="[0:v]format=nv12,split=2[a][b];[a]$filters[main]"
  maps=(-map "[main]" "${x264[@]}" "$work/main.mov" -map "[b]" "${x264[@]}" "$work/clean.mov")
else
  graph="[0:v]format=nv12,$filters[main]"
  maps=(-map "[main]" "${x264[@]}" "$work/main.mov")
fi
loops=$(((frames + 29) / 30 - 1))
start=$(date +%s.%N)
read -r user0 sys0 < <(awk '{print $14, $15}' /proc/$$/stat)
/usr/bin/env time -f "%U %S" -o "$work/time" ffmpeg -v error -y -stream_loop "$loops" -f rawvideo \
  -pix_fmt yuyv422 -s "$size" -r 30 -i "$work/source.yuyv" -frames:v "$frames" -filter_complex "$graph" "${maps[@]}"
end=$(date +%s.%N)
read -r user sys < "$work/time"
awk -v u="$user" -v s="$sys" -v f="$frames" -v a="$start" -v b="$end" -v m="$mode" \
  'BEGIN { printf "ffmpeg %s: cores=%.3f fps=%.1f (cpu %.2f s for %d frames)\n", m, (u + s) / (f / 30), f / (b - a), u + s, f }'
