#!/usr/bin/env bash
# What a one-line edit to a header costs to rebuild: a comment line is
# added under the header's `#pragma once`, the build is run, and the line is
# taken out again (the tree is left as it was). Twice: warm (the compiler
# cache already holds the edit, as after switching back and forth) and cold
# (CCACHE_DISABLE=1, as for an edit the cache has never seen). Printed per
# run: the objects compiled, the programs and libraries linked, the wall
# time, the compile and link job time (from ninja's log) and the load.
#
#   bench/build/header_edit_rebuild.sh [--jobs N] [BUILD_DIR [HEADER]]
#
# Defaults: build/, src/viewmodel/CameraViewModel.h (the view model's
# builder, which only the files that build a view model include), 6 jobs.
# The build dir must be up to date (it is built once first).
set -euo pipefail
jobs=6
if [ "${1:-}" = --jobs ]; then jobs=$2; shift 2; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
header=${2:-$root/src/viewmodel/CameraViewModel.h}
[ -f "$header" ] || { echo "no header $header" >&2; exit 2; }
grep -qx '#pragma once' "$header" || { echo "$header has no '#pragma once' line" >&2; exit 2; }
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
probe='// rebuild probe'
add() { sed -i "/^#pragma once\$/a $probe" "$header"; }
remove() { sed -i "\\|^$probe\$|d" "$header"; }
trap remove EXIT
build_now() { cmake --build "$build" -j"$jobs" 2>&1; }
job_times() {  # the compile and link job seconds of the newest build in ninja's log
  python3 - "$build/.ninja_log" <<'PY'
import sys
rows = [l.split('\t') for l in open(sys.argv[1]).read().splitlines()[1:]]
builds, cur, last = [], [], -1
for r in rows:
    s, e = int(r[0]), int(r[1])
    if e < last and cur:
        builds.append(cur); cur = []
    cur.append((s, e, r[3])); last = e
builds.append(cur)
b = builds[-1]
o = sum(e - s for s, e, x in b if x.endswith('.o')) / 1000
l = sum(e - s for s, e, x in b if not x.endswith('.o') and not x.endswith('.cpp') and 'autogen' not in x) / 1000
print(f"compile-jobs {o:.1f} s, link-jobs {l:.1f} s")
PY
}
run() {  # warm|cold
  add
  local start end out
  start=$(date +%s.%N)
  if [ "$1" = cold ]; then out=$(CCACHE_DISABLE=1 build_now); else out=$(build_now); fi
  end=$(date +%s.%N)
  printf '%s: %s objects, %s linked, %.1f s wall, %s, load %s\n' "$1" "$(grep -c 'Building CXX' <<<"$out" || true)" \
    "$(grep -c 'Linking' <<<"$out" || true)" "$(echo "$end - $start" | bc)" "$(job_times)" "$(cut -d' ' -f1 /proc/loadavg)"
  remove
  build_now > /dev/null
}
echo "header: ${header#$root/}, build: $build, $jobs jobs"
build_now > /dev/null
# The cache learns the edit once, so that the warm run finds it.
add; build_now > /dev/null; remove; build_now > /dev/null
run warm
run cold
