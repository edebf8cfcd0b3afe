#!/usr/bin/env bash
# Configures and builds Tolvek into build/ (Release with debug info, Ninja).
# Arguments are passed on to the configure step (scripts/test.sh uses them for
# the sanitizer builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVEK_BUILD_DIR:-$root/build}
# Paths relative to the checkout, so a fresh clone in another folder reuses the
# compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" --parallel "${TOLVEK_JOBS:-$(nproc)}"
