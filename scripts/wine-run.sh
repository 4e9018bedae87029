#!/usr/bin/env bash
# Runs one Windows program under Wine: CTest's emulator for the cross-built tests, and the one place
# that knows where Wine is. WINEPREFIX comes from the caller (scripts/test.sh makes a fresh one
# inside the build directory); without it a prefix beside this script's build is used.
set -eu
: "${WINEDEBUG:=-all}"
export WINEDEBUG
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$PWD/wineprefix"
fi
# Debian's wine64 package puts the loader outside PATH; the wine package adds wine64 and wine to it.
for wine in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
  [ -n "$wine" ] && [ -x "$wine" ] && exec "$wine" "$@"
done
echo "wine-run.sh: no Wine found (wine64 or wine)" >&2
exit 127
