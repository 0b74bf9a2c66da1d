#!/usr/bin/env bash
# Makes the wine prefix PREFIX that the Windows program uses in the ALSA test
# machine (test_alsa_windows.py), here on the host: about 10 s, against
# 70-80 s in the machine. It is kept between runs and made again only when
# wine's version changes. Not the prefix of the Windows tests on the host,
# which may run at the same time.
#
#   tests/alsa/windows_midi_prefix.sh PREFIX
set -euo pipefail
prefix=${1:?usage: windows_midi_prefix.sh PREFIX}
stamp=$prefix/tramontel-wine-version
version=$(wine --version)
if [[ -f $prefix/system.reg && -f $stamp && $(cat "$stamp") == "$version" ]]; then
  exit 0
fi
rm -rf "$prefix"
# As run_under_wine.sh starts programs: no Mono or Gecko installers, and no
# ALSA driver (this machine has no sound card; the test machine's wine
# loads it all the same).
runner=$(cd "$(dirname "$0")/../windows" && pwd)/run_under_wine.sh
WINEPREFIX=$prefix "$runner" wineboot --init >/dev/null 2>&1
WINEPREFIX=$prefix wineserver --wait
echo "$version" >"$stamp"
