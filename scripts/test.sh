#!/usr/bin/env bash
# Installs what Tolvek needs, builds it and runs every test inside a private
# network namespace, so that no test can send a packet beyond this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec unshare --net --mount --propagation private -- \
  bash "$root/scripts/in-netns.sh" \
  ctest --test-dir "${TOLVEK_BUILD_DIR:-$root/build}" --output-on-failure --parallel "$(nproc)" "$@"
