#!/usr/bin/env bash
# Runs the test suite as scripts/test.sh does (the same arguments) while
# stress-ng keeps every core busy: four CPU workers per core, a load of about
# 4 per core, as on a show laptop that also runs a lighting visualiser and a
# browser. The suite must pass like this, not only on a quiet machine.
#
#   scripts/stress-test.sh [scripts/test.sh arguments...]
#
# TOLVEK_STRESS_WORKERS sets another number of CPU workers. Deadlines that are
# themselves what a test checks (a reply due within a second) are widened by
# TOLVEK_TEST_TIME_SCALE, here 4 unless set, the load per core; waits for a
# condition need no factor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
workers=${TOLVEK_STRESS_WORKERS:-$((4 * $(nproc)))}
export TOLVEK_TEST_TIME_SCALE=${TOLVEK_TEST_TIME_SCALE:-4}
stress-ng --cpu "$workers" --cpu-method all --timeout 0 --quiet &
stress_pid=$!
stop_stress() {
  kill -TERM "$stress_pid" 2>/dev/null || true
  wait "$stress_pid" 2>/dev/null || true
}
trap stop_stress EXIT
echo "stress-test.sh: $workers CPU workers of stress-ng on $(nproc) cores"
bash "$root/scripts/test.sh" "$@"
