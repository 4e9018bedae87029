#!/usr/bin/env bash
# The project's test command. With no argument it runs every stage; with names, only those:
#   native   the format check, the native build and tests under AddressSanitizer +
#            UndefinedBehaviorSanitizer (shuffled), and the build as another project's subproject
#   tsan     the threaded test programs under ThreadSanitizer
#   bench    the release build, its tests, each benchmark once briefly (no timing checked), the demo
#   fuzz     the fuzz targets, a few seconds each, side by side
#   windows  the mingw-w64 cross build of the DLL and the portable tests under Wine
# Settings: TARVOLE_BUILD_DIR (output), TARVOLE_JOBS (parallel jobs), TARVOLE_FUZZ_SECONDS,
# TARVOLE_TEST_SEED (the shuffle seed of the native tests; random when unset).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=${TARVOLE_BUILD_DIR:-$top/build}
jobs=${TARVOLE_JOBS:-$(nproc)}
fuzz_seconds=${TARVOLE_FUZZ_SECONDS:-5}

all_stages=(native tsan bench fuzz windows)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "unknown stage '$s' (stages: ${all_stages[*]})"; exit 2; }
done

. "$top/scripts/packages.sh"
install_missing "${tarvole_build_packages[@]}" clang clang-format libbenchmark-dev \
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 curl
# libFuzzer and the sanitizer runtimes of clang come with the clang-rt package of its own version.
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-$clang_major-dev"

declare -A took=()
started_all=$SECONDS
step() { echo; echo "== $*"; }
configure() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -Wno-dev "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  grep -E '^-- (TLS|Regex):' "$dir.configure.log" || true
}
mkdir -p "$out"

stage_native() {
  step "format of every tracked C++ file (clang-format $(clang-format --version | grep -oE '[0-9]+\.[0-9.]+' | head -1))"
  git ls-files -z '*.cpp' '*.cc' '*.h' '*.hpp' '*.inc' | xargs -0 clang-format --dry-run -Werror

  step "native build with AddressSanitizer and UndefinedBehaviorSanitizer"
  configure "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DTARVOLE_SANITIZE=address
  cmake --build "$out/asan" -j "$jobs"
  step "native tests (ASan+UBSan, each program in shuffled order)"
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=${TARVOLE_TEST_SEED:-$((RANDOM % 99999 + 1))} \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    bash -c 'echo "-- shuffle seed $GTEST_RANDOM_SEED"; exec ctest --test-dir "$0" -j "$1" --output-on-failure' \
    "$out/asan" "$jobs"

  step "the system built as a subproject of another CMake project"
  local outer="$out/subproject"
  rm -rf "$outer"; mkdir -p "$outer/src"
  cat >"$outer/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(Outer LANGUAGES C CXX)
set(TARVOLE_TESTS OFF)
add_subdirectory("$top" tarvole)
EOF
  cmake -S "$outer/src" -B "$outer/build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >"$outer/configure.log" 2>&1 \
    || { cat "$outer/configure.log"; return 1; }
  cmake --build "$outer/build" -j "$jobs" --target Tarvole_V3_Zandrel >"$outer/build.log" 2>&1 \
    || { tail -40 "$outer/build.log"; return 1; }
  ls "$outer/build/tarvole/libTarvole_V3_Zandrel.so" "$outer/build/tarvole/platform/libtarvole_platform.so"
}

stage_tsan() {
  step "threaded tests with ThreadSanitizer"
  configure "$out/tsan" -DCMAKE_BUILD_TYPE=Debug -DTARVOLE_SANITIZE=thread
  cmake --build "$out/tsan" -j "$jobs"
  # Some kernels map memory where TSan cannot shadow it; without address randomisation it always can.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
    ctest --test-dir "$out/tsan" -j "$jobs" --output-on-failure
}

stage_bench() {
  step "release build, its tests, and the benchmarks (one brief run each, no timing checked)"
  configure "$out/release" -DCMAKE_BUILD_TYPE=Release -DTARVOLE_BENCH=ON
  cmake --build "$out/release" -j "$jobs"
  ctest --test-dir "$out/release" -j "$jobs" --output-on-failure
  local b
  for b in "$out"/release/bench/*Bench; do
    [ -x "$b" ] || continue
    echo "-- $(basename "$b")"
    "$b" --benchmark_min_time=0.01 >"$b.log" 2>&1 || { cat "$b.log"; return 1; }
  done
  echo "-- the demo program of scripts/demo.sh, plain and TLS"
  "$out/release/demo/tarvole_demo" >"$out/release/demo.log" 2>&1 || { cat "$out/release/demo.log"; return 1; }
  "$out/release/demo/tarvole_demo" --tls >"$out/release/demo-tls.log" 2>&1 || { cat "$out/release/demo-tls.log"; return 1; }
  echo "-- the web demo of scripts/demo.sh --web"
  "$out/release/demo/tarvole_web_demo" >"$out/release/web-demo.log" 2>&1 || { cat "$out/release/web-demo.log"; return 1; }
}

# One fuzz target for fuzz_seconds on a fresh copy of its seed corpus; its log is <target>.log.
fuzz_one() { # target
  local f=$1 name work
  name=$(basename "$f")
  work="$out/fuzz/corpus-$name"
  rm -rf "$work"; mkdir -p "$work"
  [ -d "$top/fuzz/corpus/$name" ] && cp -r "$top/fuzz/corpus/$name/." "$work/"
  local dict=()
  [ -f "$top/fuzz/$name.dict" ] && dict=(-dict="$top/fuzz/$name.dict")
  local rc=0
  "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" "$work" \
    >"$out/fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$out/fuzz/$name.rc"
}

stage_fuzz() {
  step "fuzz targets (clang, libFuzzer, ${fuzz_seconds}s each, $jobs at a time)"
  configure "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVOLE_FUZZ=ON -DTARVOLE_TESTS=OFF
  cmake --build "$out/fuzz" -j "$jobs"
  local targets=() f failed=0 name log
  for f in "$out"/fuzz/fuzz/*Fuzz; do [ -x "$f" ] && targets+=("$f"); done
  for f in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
    fuzz_one "$f" &
  done
  wait
  printf '%-22s %10s %10s %8s\n' target inputs inputs/s edges
  for f in "${targets[@]}"; do
    name=$(basename "$f")
    log="$out/fuzz/$name.log"
    if [ "$(cat "$out/fuzz/$name.rc")" != 0 ]; then
      echo "-- $name failed:"; tail -60 "$log"; failed=1; continue
    fi
    printf '%-22s %10s %10s %8s\n' "$name" \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
      "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")" \
      "$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)"
  done
  return $failed
}

stage_windows() {
  step "Windows cross build (mingw-w64) and the portable tests under Wine"
  bash "$top/scripts/mingw-deps.sh" # OpenSSL and PCRE2 for mingw, built once into a cache folder
  configure "$out/mingw" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
  cmake --build "$out/mingw" -j "$jobs"
  local dll="$out/mingw/Tarvole_V3_Zandrel.dll"
  x86_64-w64-mingw32-objdump -f "$dll" | tee "$out/mingw/objdump.txt"
  grep -q 'file format pei-x86-64' "$out/mingw/objdump.txt"
  grep -q 'architecture: i386:x86-64' "$out/mingw/objdump.txt"
  x86_64-w64-mingw32-objdump -p "$dll" >"$out/mingw/pe.txt"
  grep -q 'DLL' <(grep -A12 '^Characteristics' "$out/mingw/pe.txt") || { echo "not a DLL"; return 1; }
  # Every name of the export list, and every web-server entry point, is in the export table as it
  # stands there: undecorated, C linkage (no "@" suffix, no leading "_", no C++ mangling).
  local exported name
  exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$out/mingw/pe.txt" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
  echo "-- exports:" $exported
  for name in WSIE_GetInterfaceVersionsSupported WSIE_WebServerInitialize WSIE_HandleServerRequest \
    WSIE_GetResponseLength WSIE_GetResponse WSIE_ReleaseResponse WSIE_SetXPMLServerRestartRoutine \
    $(sed -n '/^EXPORTS/,$p' "$top/library/Tarvole_V3_Zandrel.def" | sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p'); do
    grep -qx "$name" <<<"$exported" || { echo "the DLL does not export $name"; return 1; }
  done
  if grep -E '@|^_|^\?' <<<"$exported"; then
    echo "the DLL exports decorated names"; return 1
  fi
  if grep -qiE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' "$out/mingw/pe.txt"; then
    echo "the DLL needs mingw runtime DLLs"; return 1
  fi
  # OpenSSL and PCRE2 are linked in statically: the DLL needs no DLL beside it but Windows' own.
  local imports system_dlls
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$out/mingw/pe.txt")
  echo "-- imports:" $imports
  system_dlls='(kernel32|advapi32|user32|gdi32|ws2_32|shlwapi|iphlpapi|version|crypt32|bcrypt|ole32|secur32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll|winspool\.drv'
  if grep -viE "^($system_dlls)\$" <<<"$imports"; then
    echo "the DLL needs DLLs that are not Windows' own"; return 1
  fi
  # The export table is exactly the export list, names as they stand there (undecorated, C
  # linkage), and holds the nine port entry points.
  local table listed
  table=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$out/mingw/pe.txt" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
  listed=$(sed -n '/^EXPORTS/,$p' "$top/library/Tarvole_V3_Zandrel.def" |
    sed -n 's/^[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' | sort)
  echo "-- port exports:" $(grep '^PMIE_' <<<"$table")
  [ "$table" = "$listed" ] || { echo "the DLL's exports differ from library/Tarvole_V3_Zandrel.def"; diff <(echo "$listed") <(echo "$table"); return 1; }
  [ "$(grep -c '^PMIE_' <<<"$table")" = 9 ] || { echo "the DLL does not export the nine port entry points"; return 1; }
  export WINEPREFIX="$out/mingw/wineprefix" WINEDEBUG=-all
  rm -rf "$WINEPREFIX"
  "$top/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
  ctest --test-dir "$out/mingw" -j "$jobs" --output-on-failure
}

for s in "${stages[@]}"; do
  started=$SECONDS
  "stage_$s"
  took[$s]=$((SECONDS - started))
done

step "all checks passed"
for s in "${stages[@]}"; do printf '%-8s %5ss\n' "$s" "${took[$s]}"; done
printf '%-8s %5ss\n' total $((SECONDS - started_all))
