#!/usr/bin/env bash
# Sets up a fresh Debian machine, then builds Tramontel and runs every test:
#   1. the normal build (unit, JACK, window, end-to-end, interoperability and
#      packaging tests, and the Windows build's tests under wine);
#   2. the same tests but packaging under AddressSanitizer +
#      UndefinedBehaviorSanitizer;
#   3. the same tests but packaging under ThreadSanitizer;
#   4. every fuzz target for a bounded time (FUZZ_SECONDS each, default 60).
# Any failure or sanitizer report fails the run. What it prints: each stage's
# configure and build, one line per test (and the whole output of a test that
# fails), one line per fuzz target (and the log of one that finds a fault).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The whole run keeps JACK's files to itself (see private_jack_files.sh).
source scripts/private_jack_files.sh
if [[ -z ${TRAMONTEL_PRIVATE_JACK_FILES:-} ]]; then
  export TRAMONTEL_PRIVATE_JACK_FILES=1
  in_private_jack_files "$root/scripts/test.sh" "$@"
  exit
fi

scripts/setup.sh --tests

# Mesa's software renderer draws in the calling thread: fewer threads to
# check under the sanitizers, and less load on small machines.
export LP_NUM_THREADS=0

# How many tests run at once: four on a machine of four cores or more, two
# on a smaller one. The tests mostly wait (for JACK cycles, the program's
# rounds, the waits that they make on purpose, the ALSA guest): two at once
# kept less than half a core busy on average (the normal stage: 164 s of
# CPU in 371 s), so four still leave cores idle.
test_jobs=$(( $(nproc) >= 4 ? 4 : 2 ))

# run_suite NAME CTEST_ARGS -- CMAKE_ARGS
run_suite() {
  local name=$1
  shift
  local ctest_args=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    ctest_args+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  echo "=== ${name}: build"
  cmake -S . -B "build-${name}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAMONTEL_BUILD_TESTS=ON "$@"
  cmake --build "build-${name}" -j"$(nproc)"
  echo "=== ${name}: tests"
  ctest --test-dir "build-${name}" --output-on-failure -j"$test_jobs" --timeout 600 "${ctest_args[@]}"
}

run_suite tests --

ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=${root}/tests/sanitizers/lsan.supp:print_suppressions=0 \
  run_suite asan -LE packaging -- -DTRAMONTEL_SANITIZE=address,undefined

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite tsan -LE packaging -- -DTRAMONTEL_SANITIZE=thread

scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
