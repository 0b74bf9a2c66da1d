#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Tramontel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRAMONTEL_BUILD_TESTS=OFF
cmake --build build --target tramontel -j"$(nproc)"
exec build/Tramontel/bin/tramontel
