#!/usr/bin/env bash
# expect-race-report.sh <suppressions> <frame> <frame> <program> [arguments...]
#
# Runs a planted-race program under ThreadSanitizer with the suite's
# suppression file and fails unless the sanitizer reports the race, naming
# both of the racing functions.
set -uo pipefail
suppressions=$1 first=$2 second=$3
shift 3
report=$(TSAN_OPTIONS="suppressions=$suppressions:halt_on_error=0:exitcode=66" "$@" 2>&1)
status=$?
printf '%s\n' "$report"
if [ "$status" -ne 66 ] || ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$report"; then
  echo "expect-race-report: the race was not reported (exit $status) with $suppressions" >&2
  exit 1
fi
for frame in "$first" "$second"; do
  if ! grep -q "$frame" <<<"$report"; then
    echo "expect-race-report: the report does not name $frame" >&2
    exit 1
  fi
done
echo "expect-race-report: reported"
