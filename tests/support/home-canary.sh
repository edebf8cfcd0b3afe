#!/usr/bin/env bash
# home-canary.sh record|check <state file>
# The canary of the suite's home: "record" notes what the home the suite was
# started with holds before any test runs, "check" fails if that changed once
# every test has run, naming what changed. Tests run in homes of their own
# (isolated-home.sh); a change here means a test escaped into the user's home.
#
# Under scripts/in-netns.sh the suite's HOME is a sentinel folder of its own
# (TOLVEK_SENTINEL_HOME) and the whole of it is watched. Elsewhere HOME is the
# user's own and only the places this program writes are watched, so that the
# user's other programs do not trip the canary.
set -euo pipefail
mode=${1:?record or check}
state=${2:?state file}
home=${HOME:?no HOME}

listing() {
  local places=()
  if [ -n "${TOLVEK_SENTINEL_HOME:-}" ] && [ "$TOLVEK_SENTINEL_HOME" = "$home" ]; then
    places=("$home")
  else
    places=("$home/Documents/tolvek-userdebug.log" "$home/Documents/Tolvek" "$home/.config/Tolvek"
            "$home/.cache/Tolvek" "$home/.local/share/Tolvek" "$home/.local/share/keyrings")
  fi
  local place
  for place in "${places[@]}"; do
    [ -e "$place" ] || continue
    find "$place" -printf '%p %y %s %T@\n'
  done | LC_ALL=C sort
}

case "$mode" in
  record)
    listing > "$state"
    ;;
  check)
    if [ ! -f "$state" ]; then
      echo "home-canary: no record at $state (the setup test did not run)" >&2
      exit 1
    fi
    if ! changes=$(listing | diff "$state" - ); then
      echo "home-canary: a test wrote into the suite's home $home:" >&2
      echo "$changes" | grep '^[<>]' >&2
      exit 1
    fi
    echo "home-canary: $home untouched"
    ;;
  *)
    echo "home-canary: unknown mode $mode" >&2
    exit 2
    ;;
esac
