#!/usr/bin/env bash
# Installs what Tolvek needs, builds it and starts it; arguments go to the
# program (--help lists them). On a tree built before, only what changed is
# rebuilt (configure runs only for a new build folder; ninja re-runs it when a
# CMakeLists.txt changed) and the package check is one dpkg query, so a start
# takes seconds. Without a display the program runs on Qt's offscreen
# platform and stays up until stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVEK_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
if [ -f "$build/build.ninja" ]; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  # Quiet when nothing changed; the compiler's lines when something did.
  out=$(ninja -C "$build" -j "${TOLVEK_JOBS:-$(nproc)}" tolvek tolvek-updater 2>&1) || { echo "$out"; exit 1; }
  grep -q "no work to do" <<<"$out" || echo "$out" | tail -n 3
else
  bash "$root/scripts/build.sh"
fi
binary="$build/src/app/tolvek"
# The ETC Response gateway emulation listens on UDP 427 (SLP), a privileged
# port: the binary may bind it without running as root. A rebuilt binary
# loses the right, so it is given again only then.
if ! getcap "$binary" 2>/dev/null | grep -q cap_net_bind_service; then
  setcap cap_net_bind_service=+ep "$binary" 2>/dev/null ||
    echo "run.sh: could not give $binary the right to bind UDP 427; the ETC Response gateway input needs it" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$binary" "$@"
