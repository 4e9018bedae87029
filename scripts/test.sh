#!/usr/bin/env bash
# The project's test command: installs what it needs, builds and runs the native tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# benchmarks once briefly, the fuzz targets for a few seconds each, then cross-builds the Windows
# DLL and runs the portable tests under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=${TARVOLE_BUILD_DIR:-$top/build}
jobs=${TARVOLE_JOBS:-$(nproc)}
fuzz_seconds=${TARVOLE_FUZZ_SECONDS:-5}

packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libpcre2-dev libssl-dev zlib1g-dev libexpat1-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

step() { echo; echo "== $*"; }

configure() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -Wno-dev "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  grep -E '^-- (TLS|Regex):' "$dir.configure.log" || true
}
mkdir -p "$out"

step "native build with AddressSanitizer and UndefinedBehaviorSanitizer"
configure "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DTARVOLE_SANITIZE=address
cmake --build "$out/asan" -j "$jobs"
step "native tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$out/asan" -j "$jobs" --output-on-failure

step "threaded tests with ThreadSanitizer"
configure "$out/tsan" -DCMAKE_BUILD_TYPE=Debug -DTARVOLE_SANITIZE=thread
cmake --build "$out/tsan" -j "$jobs"
# Some kernels map memory where TSan cannot shadow it; without address randomisation it always can.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
  ctest --test-dir "$out/tsan" -j "$jobs" --output-on-failure

step "release build and benchmarks (one brief run each, no timing checked)"
configure "$out/release" -DCMAKE_BUILD_TYPE=Release -DTARVOLE_BENCH=ON -DTARVOLE_TESTS=OFF
cmake --build "$out/release" -j "$jobs"
for b in "$out"/release/bench/*Bench; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b" --benchmark_min_time=0.01 >"$b.log" 2>&1 || { cat "$b.log"; exit 1; }
done

step "fuzz targets (clang, libFuzzer, ${fuzz_seconds}s each)"
configure "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVOLE_FUZZ=ON -DTARVOLE_TESTS=OFF
cmake --build "$out/fuzz" -j "$jobs"
for f in "$out"/fuzz/fuzz/*Fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work="$out/fuzz/corpus-$name"
  rm -rf "$work"; mkdir -p "$work"
  [ -d "$top/fuzz/corpus/$name" ] && cp -r "$top/fuzz/corpus/$name/." "$work/"
  echo "-- $name"
  "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" \
    >"$out/fuzz/$name.log" 2>&1 || { tail -60 "$out/fuzz/$name.log"; exit 1; }
done

step "Windows cross build (mingw-w64) and the portable tests under Wine"
bash "$top/scripts/mingw-deps.sh" # OpenSSL and PCRE2 for mingw, built once into a cache folder
configure "$out/mingw" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
cmake --build "$out/mingw" -j "$jobs"
dll="$out/mingw/Tarvole_V3_Zandrel.dll"
x86_64-w64-mingw32-objdump -f "$dll" | tee "$out/mingw/objdump.txt"
grep -q 'file format pei-x86-64' "$out/mingw/objdump.txt"
grep -q 'architecture: i386:x86-64' "$out/mingw/objdump.txt"
x86_64-w64-mingw32-objdump -p "$dll" >"$out/mingw/pe.txt"
grep -q 'DLL' <(grep -A12 '^Characteristics' "$out/mingw/pe.txt") || { echo "not a DLL"; exit 1; }
if grep -qiE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' "$out/mingw/pe.txt"; then
  echo "the DLL needs mingw runtime DLLs"; exit 1
fi
# OpenSSL and PCRE2 are linked in statically: the DLL needs no DLL beside it but Windows' own.
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$out/mingw/pe.txt")
echo "-- imports:" $imports
system_dlls='(kernel32|advapi32|user32|gdi32|ws2_32|shlwapi|iphlpapi|version|crypt32|bcrypt|ole32|secur32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll|winspool\.drv'
if grep -viE "^($system_dlls)\$" <<<"$imports"; then
  echo "the DLL needs DLLs that are not Windows' own"; exit 1
fi
export WINEPREFIX="$out/mingw/wineprefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
ctest --test-dir "$out/mingw" -j "$jobs" --output-on-failure

step "all checks passed"
