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
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
bold=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
h=${size#*x}
fs=$((h / 24))
text() {  # x y text [font]
  printf "drawtext=fontfile=%s:fontsize=%d:fontcolor=white:box=1:boxcolor=black@0.5:boxborderw=8:shadowx=2:shadowy=2:x=%s:y=%s:text='%s'" \
    "${4:-$font}" "$fs" "$1" "$2" "$3"
}
rows=""
labels=("1/10 Sunrise 5s" "2/11 Haze" "3/12 Chase (F5)" "4/13 Blackout" "5/14 Moon wash 3s" "6/15 Specials")
for i in "${!labels[@]}"; do
  rows+=",$(text 40 "h-$(((7 - i) * (fs * 3 / 2)))" "${labels[$i]}  %{eif\:min(99\,10*$i+t)\:d} pct")"
done
filters="$(text 40 40 'Bench show' "$bold")"
filters+=",$(text w-tw-40 40 '%{pts\:hms}')"
filters+=",drawtext=fontfile=$font:fontsize=$fs:fontcolor=white:x=w-tw-40:y=$((40 + fs * 2)):timecode='01\:02\:00\:00':rate=30"
for m in 1 2 3 4 5; do filters+=",$(text $((40 + (m - 1) * fs * 3)) $((40 + fs * 2)) "M$m")"; done
filters+=",$(text w/3 40 'Rain %{eif\:10-t/2\:d}s')"
filters+=",$(text w/2 40 'Thunder %{eif\:20-t\:d}s')"
filters+=",$(text 2*w/3 40 'Birds 5s')"
filters+=",drawtext=fontfile=$bold:fontsize=$((fs * 3)):fontcolor=white@0.3:x=(w-tw)/2:y=(h-th)/2:text='WATERMARK'"
filters+="$rows"
filters+=",$(text 40 h-$((fs * 2)) 'LIVE\: Cue 12 \: Chan 1 Thru 10 At Full #')"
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
