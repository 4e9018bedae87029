#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. WINEPREFIX comes from the caller (scripts/test.sh
# makes a fresh one inside the build directory); without it a prefix beside this script's build is used.
set -eu
: "${WINEDEBUG:=-all}"
export WINEDEBUG
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$PWD/wineprefix"
fi
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null 2>&1 && wine=$(command -v wine64)
exec "$wine" "$@"
