#!/usr/bin/env bash
# Runs a Windows program under wine, in a wine prefix of the build tree's own
# (made on first use, about 10 s), without wine's Mono and Gecko installers
# (mscoree, mshtml) and without its ALSA driver (winealsa.drv), whose
# complaints on a machine without a sound card would mix with the program's
# output. WINEPREFIX and WINEDLLOVERRIDES from the caller win.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${TRAMONTEL_WINE_PREFIX:-$here/build-windows/wine-prefix}}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winealsa.drv=d"}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine reads the Unix command line and file names in this locale.
export LANG=${LANG:-C.UTF-8}
exec wine "$@"
