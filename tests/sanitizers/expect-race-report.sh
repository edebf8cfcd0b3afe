#!/usr/bin/env bash
# expect-race-report.sh <suppressions> <program>
#
# Runs the planted-race program under ThreadSanitizer with the suite's
# suppression file and fails unless the sanitizer reports the race between the
# program's own thread and its timer slot.
set -uo pipefail
suppressions=$1 program=$2
report=$(TSAN_OPTIONS="suppressions=$suppressions:halt_on_error=0:exitcode=66" "$program" 2>&1)
status=$?
printf '%s\n' "$report"
if [ "$status" -ne 66 ] || ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report"; then
  echo "expect-race-report: the race was not reported (exit $status) with $suppressions" >&2
  exit 1
fi
for frame in incrementOnOurThread incrementInTimerSlot; do
  if ! grep -q "$frame" <<<"$report"; then
    echo "expect-race-report: the report does not name $frame" >&2
    exit 1
  fi
done
echo "expect-race-report: reported"
