#!/usr/bin/env bash
# Installs what Tolvek needs, builds it and starts it. Without a display the
# program runs on Qt's offscreen platform and stays up until stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "${TOLVEK_BUILD_DIR:-$root/build}/src/app/tolvek" "$@"
