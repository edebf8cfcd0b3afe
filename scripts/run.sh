#!/usr/bin/env bash
# Installs what Tolvek needs, builds it and starts it. Without a display the
# program runs on Qt's offscreen platform and stays up until stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
binary="${TOLVEK_BUILD_DIR:-$root/build}/src/app/tolvek"
# The ETC Response gateway emulation listens on UDP 427 (SLP), a privileged
# port: the binary may bind it without running as root.
setcap cap_net_bind_service=+ep "$binary" 2>/dev/null ||
  echo "run.sh: could not give $binary the right to bind UDP 427; the ETC Response gateway input needs it" >&2
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$binary" "$@"
