#!/usr/bin/env bash
# Installs what Tolvek needs, builds it and runs every test inside a private
# network namespace, so that no test can send a packet beyond this machine.
#
#   scripts/test.sh [--sanitize=address|thread] [ctest arguments...]
#
# --sanitize=address builds the suite with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, --sanitize=thread with
# ThreadSanitizer into build-tsan/ (TOLVEK_BUILD_DIR overrides either), and
# runs it the same way with the suppressions of scripts/sanitizers/. Any
# sanitizer report fails its test. TOLVEK_SKIP_INSTALL=1 leaves out the
# package install (for a machine set up already).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitize=
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize=address | --sanitize=thread) sanitize=${arg#--sanitize=} ;;
    --sanitize=*)
      echo "test.sh: unknown sanitizer ${arg#--sanitize=} (address or thread)" >&2
      exit 2
      ;;
    *) ctest_args+=("$arg") ;;
  esac
done

if [ "${TOLVEK_SKIP_INSTALL:-0}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
fi

if [ -z "$sanitize" ]; then
  bash "$root/scripts/build.sh"
  build=${TOLVEK_BUILD_DIR:-$root/build}
else
  supp="$root/scripts/sanitizers"
  if [ "$sanitize" = address ]; then
    build=${TOLVEK_BUILD_DIR:-$root/build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$supp/asan.supp"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
  else
    build=${TOLVEK_BUILD_DIR:-$root/build-tsan}
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=0:exitcode=66"
  fi
  # Fuzz targets and benchmarks are left out: the fuzzers carry sanitizers of
  # their own, and benchmarks under a sanitizer measure nothing.
  TOLVEK_BUILD_DIR=$build CC=clang CXX=clang++ bash "$root/scripts/build.sh" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DTOLVEK_BUILD_FUZZ=OFF -DTOLVEK_BUILD_BENCH=OFF
fi

exec unshare --net --mount --propagation private -- \
  bash "$root/scripts/in-netns.sh" \
  ctest --test-dir "$build" --output-on-failure --parallel "${TOLVEK_JOBS:-$(nproc)}" "${ctest_args[@]}"
