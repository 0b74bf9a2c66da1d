#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS (default 60) from its
# seed corpus. Usage: scripts/fuzz.sh [SECONDS]   (e.g. 3600 for an hour each)
# New inputs go to build-fuzz/corpus/<target>/; a crash stops the run and
# leaves its input in build-fuzz/crashes/<target>/ (keep it as a test).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
source scripts/private_jack_files.sh

scripts/setup.sh --tests
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRAMONTEL_BUILD_FUZZERS=ON -DTRAMONTEL_BUILD_TESTS=OFF \
  -DTRAMONTEL_SANITIZE=address,undefined
cmake --build build-fuzz -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/sanitizers/lsan.supp
mapfile -t targets < <(find build-fuzz/fuzz -type f -executable -iname '*fuzzer' | sort)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets built" >&2
  exit 1
fi
# Each target runs on one core, so as many run at once as there are cores:
# every target still gets SECONDS of a whole core. Each target's log stays in
# a file; what is printed is one line per target (how long it ran, how many
# inputs, what it added to its corpus, what it found) and, for a target that
# found something, its log without libFuzzer's progress lines.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
fuzz_one() {
  local target=$1
  local name source_dir corpus crashes seeds=()
  name=$(basename "$target")
  source_dir=$(dirname "${target#build-fuzz/}")
  corpus=build-fuzz/corpus/$name
  crashes=build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  [[ -d $source_dir/corpus ]] && seeds=("$source_dir/corpus")
  # Each target on a /dev/shm of its own: a target that ends while one of its
  # threads opens a JACK client leaves JACK's files locked for good, and the
  # next target would wait on them forever.
  in_private_jack_files "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}"
}
# stat NAME LOG: the value of libFuzzer's final "stat::NAME:" line, or "?".
stat() {
  local value
  value=$(sed -n "s/^stat::$1:[[:space:]]*//p" "$2" | tail -n 1)
  echo "${value:-?}"
}
# summarise NAME STATUS STARTED: the target's line, and its log when it found
# something.
summarise() {
  local name=$1 status=$2 started=$3 log=$logs/$1.log corpus=build-fuzz/corpus/$1
  local took=$(( $(date +%s) - started )) inputs found
  inputs=$(find "$corpus" -type f | wc -l)
  if [[ $status -eq 0 ]]; then
    found="nothing found"
  else
    found="FOUND A FAULT (status $status)"
  fi
  echo "fuzzing ${name}: ${took} s, $(stat number_of_executed_units "$log") inputs run" \
       "($(stat average_exec_per_sec "$log")/s), $(stat new_units_added "$log") new," \
       "corpus ${inputs} inputs, peak $(stat peak_rss_mb "$log") MB: ${found}"
  if [[ $status -ne 0 ]]; then
    echo "--- ${name}'s log (progress lines left out):"
    grep -v -E '^#[0-9]+[[:space:]]' "$log" || true
    echo "--- end of ${name}'s log; its input is in build-fuzz/crashes/${name}/"
  fi
}
failed=0
running=0
finish_one() {
  local status=0
  wait -n || status=$?
  running=$((running - 1))
  [[ $status -eq 0 ]] || failed=1
}
echo "fuzzing ${#targets[@]} targets for ${seconds} s each"
for target in "${targets[@]}"; do
  [[ $running -lt $(nproc) ]] || finish_one
  name=$(basename "$target")
  ( status=0
    started=$(date +%s)
    fuzz_one "$target" >"$logs/$name.log" 2>&1 || status=$?
    summarise "$name" "$status" "$started"
    exit $status ) &
  running=$((running + 1))
done
while [[ $running -gt 0 ]]; do finish_one; done
if [[ $failed -ne 0 ]]; then
  echo "fuzzing: a target found a fault (see above)" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, nothing found"
