#!/usr/bin/env bash
# A program that crashes under the end-to-end scripts leaves its backtrace in
# the test's output: a stand-in program started as the scripts start tolvek
# gets SIGSEGV, and the crash report names the signal and shows its stack.
# Skipped (77) where the kernel hands cores to another program.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
binary=$(command -v sleep)
source "$(dirname "$0")/crash-lib.sh"
case $(cat /proc/sys/kernel/core_pattern) in
  "|"* | /*) echo "cores go elsewhere ($(cat /proc/sys/kernel/core_pattern))"; exit 77 ;;
esac
command -v gdb > /dev/null || { echo "no gdb"; exit 77; }

show_crash_backtraces || { echo "FAIL: a crash reported before anything ran"; exit 1; }
(with_core_dumps "$binary" 30) > "$work/out.txt" 2>&1 &
pid=$!
sleep 0.3
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = $((128 + 11)) ] || { echo "FAIL: exit status $status, not SIGSEGV"; exit 1; }
if show_crash_backtraces > "$work/report.txt"; then
  echo "FAIL: the crash was not reported"; cat "$work/report.txt"; exit 1
fi
cat "$work/report.txt"
grep -q "terminated with signal SIGSEGV" "$work/report.txt" || { echo "FAIL: no signal in the report"; exit 1; }
grep -q "^#0 .*nanosleep" "$work/report.txt" || { echo "FAIL: no backtrace in the report"; exit 1; }
# The core is gone once shown: the next check finds no crash.
show_crash_backtraces || { echo "FAIL: the same crash reported twice"; exit 1; }
echo "PASS"
