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
for target in "${targets[@]}"; do
  name=$(basename "$target")
  source_dir=$(dirname "${target#build-fuzz/}")
  corpus=build-fuzz/corpus/$name
  crashes=build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  seeds=()
  [[ -d $source_dir/corpus ]] && seeds=("$source_dir/corpus")
  echo "=== fuzzing ${name} for ${seconds}s"
  # Each target on a /dev/shm of its own: a target that ends while one of its
  # threads opens a JACK client leaves JACK's files locked for good, and the
  # next target would wait on them forever.
  in_private_jack_files "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}"
done
echo "fuzzing: ${#targets[@]} targets, no crash"
