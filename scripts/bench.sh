#!/usr/bin/env bash
# Sets up the machine, builds Tramontel with its benchmarks (Release, in
# build-bench) and runs the nine benchmarks, printing their figures:
#   1, 2. one MIDI event to the wire, and its whole cost with the text and the
#         console line, against a bare send() (bench/event_path_benchmark);
#   3.    latency through JACK, beside a reference bridge on the same source;
#   6.    a flood of 30,000 MIDI messages in 10 s through JACK, beside the
#         reference bridge: messages missing, repeated, out of order;
#   5.    a burst of 10,000 MIDI messages through JACK;
#   4.    idle CPU and peak memory under Xvfb against a bare window;
#   7.    latency, flood and burst beside the reference bridge, and the time
#         from a device's port appearing to its first message, on a real
#         ALSA sequencer in a small virtual machine (bench/alsa_bench.py,
#         about 5 minutes).
#   8.    the return path (OSC to MIDI) through JACK beside a reference
#         (bench/reference_return), and bundles played at their time tags
#         (bench/return_bench.py);
#   9.    three controllers at 1,000 messages a second each for 10 s into
#         one program through JACK, beside one reference bridge per
#         controller: per device, messages missing, repeated, out of order;
#   11.   3 with a mapping file of 1,000 rules in force, and 6 while a file
#         of 10,000 rules is written again every half second (the mapping
#         benchmarks of 1 and 2 are in event_path_benchmark).
# Each compares the program with a floor measured in the same run. The exit
# status is 0 when every goal was met, 2 when one was not; figures are
# described in BENCHMARKS.md.
set -euo pipefail
cd "$(dirname "$0")/.."

# The whole run keeps JACK's files to itself (see private_jack_files.sh).
source scripts/private_jack_files.sh
if [[ -z ${TRAMONTEL_PRIVATE_JACK_FILES:-} ]]; then
  export TRAMONTEL_PRIVATE_JACK_FILES=1
  in_private_jack_files "$(pwd)/scripts/bench.sh" "$@"
  exit
fi

scripts/setup.sh --tests

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRAMONTEL_BUILD_TESTS=ON \
  -DTRAMONTEL_BUILD_BENCHMARKS=ON
cmake --build build-bench -j"$(nproc)"

# Mesa's software renderer draws in the calling thread, for every program.
export LP_NUM_THREADS=0
status=0
run() {
  echo
  echo "=== $1"
  shift
  "$@" || status=2
}
run "1, 2: one MIDI event against a bare send" build-bench/bench/event_path_benchmark
run "3: latency through JACK" /usr/bin/python3 bench/bridge_bench.py latency \
  build-bench/Tramontel build-bench/bench/reference_bridge
run "6: flood through JACK" /usr/bin/python3 bench/bridge_bench.py flood \
  build-bench/Tramontel build-bench/bench/reference_bridge
run "11: latency through JACK with 1,000 mapping rules" /usr/bin/python3 bench/bridge_bench.py latency \
  --mappings 1000 build-bench/Tramontel build-bench/bench/reference_bridge
run "11: flood while a file of 10,000 mapping rules is read again" /usr/bin/python3 bench/bridge_bench.py \
  flood --mappings 10000 --mappings-rewrite 0.5 --stdout null build-bench/Tramontel \
  build-bench/bench/reference_bridge
run "9: three controllers at once through JACK" /usr/bin/python3 bench/bridge_bench.py several \
  build-bench/Tramontel build-bench/bench/reference_bridge
run "5: burst through JACK" /usr/bin/python3 bench/bridge_bench.py burst \
  build-bench/Tramontel build-bench/bench/reference_bridge
run "4: idle cost, JACK period 1024 frames" /usr/bin/python3 bench/bridge_bench.py idle \
  build-bench/Tramontel build-bench/bench/bare_window
run "4: idle cost, JACK period 64 frames" /usr/bin/python3 bench/bridge_bench.py idle \
  --frames 64 build-bench/Tramontel build-bench/bench/bare_window
run "7: latency, flood, burst and hot-plug on a real ALSA sequencer" /usr/bin/python3 \
  bench/alsa_bench.py build-bench/Tramontel build-bench/bench/reference_bridge
run "8: the return path through JACK" /usr/bin/python3 bench/return_bench.py all \
  build-bench/Tramontel build-bench/bench/reference_return
exit "$status"
