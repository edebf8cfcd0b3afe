#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tolvek need.
# Idempotent: packages already present are left alone; the package lists are
# refreshed once per run, and only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang lld libclang-rt-14-dev git
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-positioning-dev libgl-dev qt6-image-formats-plugins
  qtkeychain-qt6-dev
  # media
  libavcodec-dev libavformat-dev libavdevice-dev libavutil-dev libswscale-dev
  libswresample-dev libyuv-dev libx264-dev libx265-dev libexiv2-dev ffmpeg mediainfo
  libimage-exiftool-perl
  # MIDI, DNS-SD
  libasound2-dev libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  # .local host names through getaddrinfo (DNS-SD resolve)
  libnss-mdns
  # peers and tools used by tests
  liblo-tools libltc-dev chrony gnome-keyring libsecret-tools socat jq iproute2
  xvfb xauth procps curl
  # every core busy under scripts/stress-test.sh
  stress-ng
  # the backtrace of a program that crashes under an end-to-end test
  gdb
  # the debug-log upload's local HTTPS stand-in and its test CA
  openssl python3
  # the end-to-end tests: window screenshots and synthetic key presses under Xvfb
  imagemagick xdotool
  # the web remote page in a real browser
  chromium chromium-driver python3-selenium
  # the desktop entry and metainfo checks, the Debian package (dpkg-shlibdeps),
  # opening folders and links from the program
  desktop-file-utils appstream dpkg-dev xdg-utils
  # the manual page check
  groff-base
  # the ETC Response gateway: packet decoding, sACN as stray traffic, running
  # without (and granting) the capability to bind port 427
  tshark ola libcap2-bin
  # a second RTSP client, written apart from FFmpeg, for the status stream
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav
  # the peer benchmark's GStreamer rounds: x264enc, textoverlay and timeoverlay
  gstreamer1.0-plugins-ugly gstreamer1.0-x
  # fonts for the program's text
  fonts-dejavu-core
)

# One query for all of them: the check costs a fraction of a second.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # tshark's package asks whether non-root users may capture; they may not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
