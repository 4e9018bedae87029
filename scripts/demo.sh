#!/usr/bin/env bash
# The library's main job on one machine: installs the Debian packages a native build needs when
# they are missing, builds a release tree, and runs the demo program (demo/PrintDemo.cpp). It sets
# up a printer in the spooler stand-in on a standard TCP/IP port that points at a printer on
# loopback, loads the library as the language-monitor host does, prints a job that carries XPML,
# and shows what the printer received, what the spooler was told and the event-log lines; then a
# 100 MB job with its progress and throughput.
#   scripts/demo.sh            plain TCP
#   scripts/demo.sh --tls      the same over TLS, with a test CA and certificate made at start
#   scripts/demo.sh --web      a printer's "/info" and "/xpml" requests over HTTP through the web host
# Other arguments go to the program (--megabytes N sizes the large job). Settings: TARVOLE_BUILD_DIR
# (output; the tree is <dir>/demo), TARVOLE_JOBS (parallel jobs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=${TARVOLE_BUILD_DIR:-$top/build}/demo
jobs=${TARVOLE_JOBS:-$(nproc)}

. "$top/scripts/packages.sh"
install_missing "${tarvole_build_packages[@]}"

build() {
  echo "== building the release tree in $out"
  mkdir -p "$out"
  cmake -S "$top" -B "$out" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DTARVOLE_BENCH=OFF >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; return 1; }
  cmake --build "$out" -j "$jobs" --target tarvole_demo >"$out.build.log" 2>&1 || { tail -40 "$out.build.log"; return 1; }
}

# The web requests "/info" and "/xpml" of a printer through the test web host
# (tests/fixtures/WebHost.h), asked by curl; the first "/xpml" has the spooler open the port.
demo_web() {
  install_missing curl
  echo "== building the release tree in $out"
  mkdir -p "$out"
  cmake -S "$top" -B "$out" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DTARVOLE_BENCH=OFF >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; return 1; }
  cmake --build "$out" -j "$jobs" --target tarvole_web_demo >"$out.build.log" 2>&1 || { tail -40 "$out.build.log"; return 1; }
  "$out/demo/tarvole_web_demo" "$@"
}

args=()
web=0
for a in "$@"; do
  if [ "$a" = --web ]; then web=1; else args+=("$a"); fi
done
if [ $web = 1 ]; then
  demo_web "${args[@]}"
  exit
fi
build
exec "$out/demo/tarvole_demo" "${args[@]}"
