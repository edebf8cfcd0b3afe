# Backtraces of a crashed program for the end-to-end scripts. Sourced once
# `work` (the script's temporary folder) and `binary` (the program) are set.
#
#   ( with_core_dumps "$binary" args... ) > log 2>&1 &
#       runs the program (the subshell becomes it, so $! is its pid) with core
#       dumps allowed and its working folder in $work/cores, where the
#       kernel's plain "core" pattern puts the core of a crash;
#   show_crash_backtraces
#       prints, for every core found there, the crashing thread's backtrace
#       and then every thread's (gdb); false when there was a core. The
#       scripts call it when they end, so a crash fails the test and its
#       stack is in the test's output.
#
# Sanitizer builds write no core (the sanitizer prints its own report).
# Where the kernel pipes cores elsewhere (a core_pattern starting with "|"),
# nothing is found here and the test fails on the program's exit status only.

crash_cores=$work/cores
mkdir -p "$crash_cores"

with_core_dumps() {
  ulimit -c unlimited 2> /dev/null || ulimit -c "$(ulimit -H -c)" 2> /dev/null || true
  cd "$crash_cores" || exit 1
  exec "$@"
}

show_crash_backtraces() {
  local core crashed=0
  for core in "$crash_cores"/core*; do
    [ -f "$core" ] || continue
    crashed=1
    echo "=== the program crashed; backtraces from $(basename "$core"):"
    if command -v gdb > /dev/null; then
      timeout 120 gdb -q -nx -batch -ex 'set pagination off' -ex 'echo --- crashing thread\n' -ex bt \
        -ex 'echo --- all threads\n' -ex 'thread apply all bt 30' "$binary" "$core" 2>&1 |
        grep -v '^\[New LWP\|^warning: Can.t open file\|^Downloading' | head -n 600 || true
    else
      echo "(gdb is not installed: no backtrace)"
    fi
    rm -f "$core"
  done
  [ "$crashed" = 0 ]
}
