# The show burnt in by the peer programs (sourced by ffmpeg-peer.sh and
# bench/app/peer_bench.sh): the texts the program's overlay draws during a
# show — show name, running clock, timecode, five markers, three QLab cues,
# a watermark, six cue rows with their percentages and the command line —
# at the same places, as one ffmpeg filter chain (drawtext) or one GStreamer
# element chain (textoverlay and timeoverlay; GStreamer's text cannot count,
# so its cue rows hold still where ffmpeg's count).

peer_font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
peer_bold=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
peer_cue_labels=("1/10 Sunrise 5s" "2/11 Haze" "3/12 Chase (F5)" "4/13 Blackout" "5/14 Moon wash 3s" "6/15 Specials")

# peer_drawtext_filters HEIGHT: the drawtext chain (no leading comma).
peer_drawtext_filters() {
  local h=$1 fs=$(($1 / 24)) filters i m
  text() {  # x y text [font]
    printf "drawtext=fontfile=%s:fontsize=%d:fontcolor=white:box=1:boxcolor=black@0.5:boxborderw=8:shadowx=2:shadowy=2:x=%s:y=%s:text='%s'" \
      "${4:-$peer_font}" "$fs" "$1" "$2" "$3"
  }
  filters="$(text 40 40 'Bench show' "$peer_bold")"
  filters+=",$(text w-tw-40 40 '%{pts\:hms}')"
  filters+=",drawtext=fontfile=$peer_font:fontsize=$fs:fontcolor=white:x=w-tw-40:y=$((40 + fs * 2)):timecode='01\:02\:00\:00':rate=30"
  for m in 1 2 3 4 5; do filters+=",$(text $((40 + (m - 1) * fs * 3)) $((40 + fs * 2)) "M$m")"; done
  filters+=",$(text w/3 40 'Rain %{eif\:10-t/2\:d}s')"
  filters+=",$(text w/2 40 'Thunder %{eif\:20-t\:d}s')"
  filters+=",$(text 2*w/3 40 'Birds 5s')"
  filters+=",drawtext=fontfile=$peer_bold:fontsize=$((fs * 3)):fontcolor=white@0.3:x=(w-tw)/2:y=(h-th)/2:text='WATERMARK'"
  for i in "${!peer_cue_labels[@]}"; do
    filters+=",$(text 40 "h-$(((7 - i) * (fs * 3 / 2)))" "${peer_cue_labels[$i]}  %{eif\:min(99\,10*$i+t)\:d} pct")"
  done
  filters+=",$(text 40 h-$((fs * 2)) 'LIVE\: Cue 12 \: Chan 1 Thru 10 At Full #')"
  printf '%s' "$filters"
}

# peer_textoverlay_chain WIDTH HEIGHT: the GStreamer chain, elements joined
# by " ! " (no leading or trailing link).
peer_textoverlay_chain() {
  local w=$1 h=$2 fs=$(($2 / 24)) chain=() i m
  # Pango sizes are points at 96 dpi: pixels × 0.75.
  local size=$((fs * 3 / 4))
  text() {  # x y text [font-face]
    chain+=("textoverlay text=\"$3\" font-desc=\"${4:-DejaVu Sans Mono} $size\" shaded-background=true shading-value=128 halignment=left valignment=top deltax=$1 deltay=$2")
  }
  text 40 40 'Bench show' 'DejaVu Sans Mono Bold'
  chain+=("timeoverlay font-desc=\"DejaVu Sans Mono $size\" shaded-background=true halignment=right valignment=top deltax=-40 deltay=40")
  chain+=("timeoverlay time-mode=running-time font-desc=\"DejaVu Sans Mono $size\" halignment=right valignment=top deltax=-40 deltay=$((40 + fs * 2))")
  for m in 1 2 3 4 5; do text $((40 + (m - 1) * fs * 3)) $((40 + fs * 2)) "M$m"; done
  text $((w / 3)) 40 'Rain 10s'
  text $((w / 2)) 40 'Thunder 20s'
  text $((2 * w / 3)) 40 'Birds 5s'
  chain+=("textoverlay text=WATERMARK font-desc=\"DejaVu Sans Mono Bold $((size * 3))\" color=0x4DFFFFFF halignment=center valignment=center")
  for i in "${!peer_cue_labels[@]}"; do
    text 40 $((h - (7 - i) * (fs * 3 / 2))) "${peer_cue_labels[$i]}  $((10 * i)) pct"
  done
  text 40 $((h - fs * 2)) 'LIVE: Cue 12 : Chan 1 Thru 10 At Full #'
  local IFS=$'\n'
  printf '%s' "${chain[0]}"
  for ((i = 1; i < ${#chain[@]}; i++)); do printf ' ! %s' "${chain[$i]}"; done
}
