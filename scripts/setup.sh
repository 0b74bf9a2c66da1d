#!/usr/bin/env bash
# Installs the Debian packages that building and running Tramontel need and,
# with --tests, those that its tests, benchmarks and fuzzers need as well.
# Packages already installed are left alone; nothing is done when all are.
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config
  librtmidi-dev libjack-jackd2-dev libasound2-dev liboscpack-dev libpoco-dev
  freeglut3-dev libfreetype-dev libgl-dev libglu1-mesa-dev mesa-common-dev
  libx11-dev libgtest-dev libbenchmark-dev
  fonts-dejavu-core
)
test_packages=(
  xvfb xdotool imagemagick x11-utils
  jackd2 python3 python3-rtmidi liblo-tools python3-liblo
  clang libclang-rt-14-dev iproute2 procps desktop-file-utils util-linux gdb
  qemu-system-x86 busybox-static alsa-utils kmod
)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# jackd2 asks about realtime scheduling; take the default without asking.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
