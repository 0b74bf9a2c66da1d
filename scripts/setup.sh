#!/usr/bin/env bash
# Installs the Debian packages that building and running Tramontel need and,
# with --tests, those that its tests, benchmarks and fuzzers need as well;
# --windows (implied by --tests) adds the Windows cross-build's toolchain,
# wine, NSIS and what fetching Debian source packages needs, with a deb-src
# entry for the machine's own archive when it has none.
# Packages already installed are left alone; nothing is done when all are.
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config
  librtmidi-dev libjack-jackd2-dev libasound2-dev liboscpack-dev libpoco-dev
  freeglut3-dev libfreetype-dev libgl-dev libglu1-mesa-dev mesa-common-dev
  libx11-dev libgtest-dev libbenchmark-dev
  fonts-dejavu-core dpkg-dev
)
test_packages=(
  xvfb xdotool imagemagick x11-utils
  jackd2 python3 python3-rtmidi liblo-tools python3-liblo
  clang libclang-rt-14-dev iproute2 procps desktop-file-utils util-linux gdb
  qemu-system-x86 busybox-static alsa-utils kmod
  lintian appstream mandoc
  puredata-core
)

windows_packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine nsis zip unzip
  dpkg-dev xvfb xdotool imagemagick librsvg2-bin python3
)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  wanted+=("${test_packages[@]}")
fi
if [[ "${1:-}" == "--tests" || "${1:-}" == "--windows" ]]; then
  wanted+=("${windows_packages[@]}")
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi

# The Windows build fetches its dependencies' sources with apt-get source,
# which needs a deb-src entry. When apt knows no source package, one is added
# for each entry of the machine's own release (its deb entries, deb822 or
# one-line, whose suite is this release's codename or one of its -updates,
# -security suites), in a file of its own.
update_needed=0
if [[ "${1:-}" == "--tests" || "${1:-}" == "--windows" ]] &&
   ! apt-cache showsrc --only-source rtmidi 2>/dev/null | grep -q '^Version:'; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  entries=$(
    for file in /etc/apt/sources.list.d/*.sources; do
      [[ -f $file ]] || continue
      awk -v release="$codename" '
        function flush() {
          if (stanza != "" && deb && ours) print stanza "\n"
          stanza = ""; deb = 0; ours = 0
        }
        /^[[:space:]]*$/ { flush(); next }
        /^#/ { next }
        /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/); sub(/^Types:.*/, "Types: deb-src") }
        /^Suites:/ { n = split($0, s, /[[:space:]]+/)
                     for (i = 2; i <= n; i++) if (s[i] ~ ("^" release "(-updates|-security)?$")) ours = 1 }
        { stanza = stanza $0 "\n" }
        END { flush() }' "$file"
    done)
  lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v release="$codename" '$1 == "deb" {
        for (i = 2; i <= NF; i++) if ($i ~ ("^" release "(-updates|-security)?$")) {
          sub(/^deb/, "deb-src"); print; break } }' || true)
  if [[ -n $entries ]]; then
    printf '%b\n' "$entries" | "${as_root[@]}" tee /etc/apt/sources.list.d/tramontel-deb-src.sources >/dev/null
  fi
  if [[ -n $lines ]]; then
    echo "$lines" | "${as_root[@]}" tee /etc/apt/sources.list.d/tramontel-deb-src.list >/dev/null
  fi
  echo "Added deb-src entries for the source packages of the Windows build"
  update_needed=1
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  if [[ $update_needed -eq 1 ]]; then
    "${as_root[@]}" apt-get update -qq
  fi
  exit 0
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# jackd2 asks about realtime scheduling; take the default without asking.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
