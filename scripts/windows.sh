#!/usr/bin/env bash
# The Windows build, cross-compiled here with mingw-w64 and tested under wine.
#
#   scripts/windows.sh deps      fetch the dependencies' Debian source packages
#                                and cross-build them as static libraries
#   scripts/windows.sh build     deps, then the program and its unit tests, and
#                                the portable folder build-windows/Tramontel/
#   scripts/windows.sh package   build, then the zip and the NSIS installer
#   scripts/windows.sh test      package, then the Windows tests under wine
#
# Everything lands in build-windows/ (BUILD_WINDOWS changes that). Each
# dependency is built once per source version and recipe: a second run
# finds its stamp in build-windows/deps/stamps/ and neither fetches nor
# builds it again. The built dependencies are also kept in a cache of the
# user's, outside the tree (TRAMONTEL_WINDOWS_CACHE, by default
# ~/.cache/tramontel/windows-deps, in the tree when there is no HOME), under
# a key made of all their stamps: a fresh clone copies them from there
# instead of building them again. JOBS (default: the number of cores)
# bounds the parallel compilers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${BUILD_WINDOWS:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cache=${TRAMONTEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-${HOME:-$out}/.cache}/tramontel/windows-deps}
packages=(rtmidi oscpack freeglut freetype poco googletest)

log() { echo "=== windows: $*"; }

# The source version that apt would fetch for a source package.
source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# fetch PACKAGE: unpacks the Debian source package afresh into deps/src/ (a
# build may have patched an earlier copy; the downloaded files are kept and
# not fetched again) and prints its folder.
fetch() {
  local package=$1 version
  version=$(source_version "$package")
  if [[ -z $version ]]; then
    echo "windows.sh: no source package '$package' (is a deb-src entry there?" \
         "scripts/setup.sh --windows adds one)" >&2
    return 1
  fi
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local dir=$deps/src/$package-$upstream
  rm -rf "$dir"
  mkdir -p "$deps/src"
  (cd "$deps/src" && apt-get source -qq --only-source "$package=$version" >/dev/null)
  echo "$dir"
}

# cmake_dep NAME SOURCE [CMAKE_ARGS...]: configures, builds and installs one
# dependency into the prefix.
cmake_dep() {
  local name=$1 source=$2
  shift 2
  local build=$deps/build/$name
  rm -rf "$build"
  mkdir -p "$deps/build"
  cmake -S "$source" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTRAMONTEL_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" -j"$jobs" >"$build.build.log" 2>&1 ||
    { tail -n 40 "$build.build.log" >&2; return 1; }
  cmake --install "$build" >/dev/null
}

build_rtmidi() {
  # WinMM only: with JACK left on, RtMidi's CMake finds the host's JACK.
  cmake_dep rtmidi "$1" -DRTMIDI_API_WINMM=ON -DRTMIDI_API_JACK=OFF \
    -DRTMIDI_BUILD_TESTING=OFF
}

build_oscpack() {
  # Workaround: oscpack's CMakeLists.txt names the Winsock library Ws2_32,
  # MSVC's spelling; mingw-w64's is libws2_32.a, and this file system is
  # case-sensitive. The real fix is the lower-case name upstream (Windows
  # does not mind). Its own tests and examples do not build on Win64, so only
  # the library is built; it has no install rule, so it is copied as Debian's
  # package lays it out (include/oscpack/{osc,ip}).
  sed -i 's/\bWs2_32\b/ws2_32/' "$1/CMakeLists.txt"
  local build=$deps/build/oscpack
  rm -rf "$build"
  mkdir -p "$deps/build"
  cmake -S "$1" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; return 1; }
  cmake --build "$build" --target oscpack -j"$jobs" >"$build.build.log" 2>&1 ||
    { tail -n 40 "$build.build.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include/oscpack/osc" "$prefix/include/oscpack/ip"
  cp "$build/liboscpack.a" "$prefix/lib/"
  cp "$1"/osc/*.h "$prefix/include/oscpack/osc/"
  cp "$1"/ip/*.h "$prefix/include/oscpack/ip/"
}

build_freeglut() {
  cmake_dep freeglut "$1" -DFREEGLUT_BUILD_SHARED_LIBS=OFF \
    -DFREEGLUT_BUILD_STATIC_LIBS=ON -DFREEGLUT_BUILD_DEMOS=OFF \
    -DFREEGLUT_REPLACE_GLUT=ON
}

build_freetype() {
  # The fonts we load are plain TrueType: none of the optional libraries.
  cmake_dep freetype "$1" -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE \
    -DFT_DISABLE_PNG=TRUE -DFT_DISABLE_HARFBUZZ=TRUE -DFT_DISABLE_BROTLI=TRUE
}

build_poco() {
  # Workaround: Poco's UnWindows.h includes <Winsock2.h> and <Iphlpapi.h>,
  # which a case-insensitive Windows file system finds; mingw-w64 ships them
  # in lower case. A header of each spelling that includes the real one sits
  # in the prefix, for Poco's build and for every program that includes
  # Poco. The real fix is the lower-case names in Poco.
  mkdir -p "$prefix/include"
  local header
  for header in Winsock2.h Iphlpapi.h; do
    printf '#pragma once\n#include <%s>\n' "${header,,}" >"$prefix/include/$header"
  done
  # Foundation alone: the other libraries take minutes and are not used.
  local off=() component
  for component in ENCODINGS XML JSON MONGODB DATA_SQLITE REDIS PDF UTIL NET \
                   NETSSL NETSSL_WIN CRYPTO JWT DATA DATA_MYSQL DATA_POSTGRESQL \
                   DATA_ODBC SEVENZIP ZIP CPPPARSER POCODOC PAGECOMPILER \
                   PAGECOMPILER_FILE2PAGE ACTIVERECORD ACTIVERECORD_COMPILER \
                   APACHECONNECTOR TESTS; do
    off+=("-DENABLE_${component}=OFF")
  done
  cmake_dep poco "$1" "${off[@]}" -DPOCO_UNBUNDLED=OFF -DPOCO_MT=OFF \
    -DCMAKE_CXX_FLAGS="-I$prefix/include"
}

build_googletest() {
  # For the unit tests only; the program does not link it.
  cmake_dep googletest "$1" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

# stamp_of PACKAGE: the source version that apt would fetch, and a digest
# of the way this script builds it now (the text of its build functions and
# of the toolchain file).
stamp_of() {
  local package=$1 version recipe
  version=$(source_version "$package")
  recipe=$( { declare -f "build_$package" cmake_dep; cat "$toolchain"; } | sha1sum | cut -c1-12)
  echo "$version $recipe"
}

# has_stamp PACKAGE STAMP: whether the prefix holds PACKAGE built that way.
has_stamp() {
  [[ -f $deps/stamps/$1 && $(cat "$deps/stamps/$1") == "$2" ]]
}

# dep PACKAGE STAMP: builds one dependency unless its stamp says that it is
# already in the prefix, built that way.
dep() {
  local package=$1 version=$2 stamp
  stamp=$deps/stamps/$package
  has_stamp "$package" "$version" && return 0
  local dir started=$SECONDS
  dir=$(fetch "$package")
  log "building $package $version"
  "build_$package" "$dir"
  mkdir -p "$deps/stamps"
  echo "$version" >"$stamp"
  log "$package built in $((SECONDS - started)) s"
}

# Whether the prefix holds every dependency with exactly these stamps.
deps_built() {
  local package
  for package in "${packages[@]}"; do
    has_stamp "$package" "${stamps[$package]}" || return 1
  done
}

do_deps() {
  scripts/setup.sh --windows
  local package key
  declare -A stamps
  for package in "${packages[@]}"; do
    stamps[$package]=$(stamp_of "$package")
  done
  deps_built && return 0
  # The cache's key: every stamp (the prefix holds them all, and a later
  # one is built against the earlier ones).
  key=$(for package in "${packages[@]}"; do echo "$package ${stamps[$package]}"; done |
        sha1sum | cut -c1-16)
  if [[ -d $cache/$key ]]; then
    rm -rf "$prefix" "$deps/stamps"
    mkdir -p "$deps"
    cp -a "$cache/$key/prefix" "$cache/$key/stamps" "$deps/"
    log "dependencies copied from $cache/$key"
    return 0
  fi
  for package in "${packages[@]}"; do
    dep "$package" "${stamps[$package]}"
  done
  # Into the cache whole or not at all: copied aside, then renamed.
  local new
  mkdir -p "$cache"
  new=$(mktemp -d "$cache/.new-XXXXXX")
  cp -a "$prefix" "$deps/stamps" "$new/"
  mv -T "$new" "$cache/$key" 2>/dev/null || rm -rf "$new"
}

# The program and its Windows tests, cross-built in build-windows/ itself,
# so that the portable folder is build-windows/Tramontel/.
do_build() {
  do_deps
  log "building the program and its tests"
  local started=$SECONDS
  cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTRAMONTEL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DTRAMONTEL_BUILD_TESTS=ON >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log" >&2; return 1; }
  cmake --build "$out" -j"$jobs"
  log "program and tests built in $((SECONDS - started)) s"
}

# The zip of the portable folder and the NSIS installer, in build-windows/.
do_package() {
  do_build
  log "making the zip and the installer"
  cmake --build "$out" --target tramontel_packages
}

# The Windows tests under wine: the unit tests, the smoke test of the
# program and the packages' tests (tests/windows), through the Windows
# build's ctest.
do_test() {
  do_package
  log "testing under wine"
  ctest --test-dir "$out" -L windows --output-on-failure
}

command=${1:-build}
case $command in
  deps) do_deps ;;
  build) do_build ;;
  test) do_test ;;
  package) do_package ;;
  *)
    echo "usage: scripts/windows.sh deps|build|test|package" >&2
    exit 2
    ;;
esac
