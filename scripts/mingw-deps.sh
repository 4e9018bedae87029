#!/usr/bin/env bash
# Builds the Windows DLL's own copies of OpenSSL 3 and PCRE2 (16-bit), static, with the mingw-w64
# compiler, from Debian's source packages: Debian ships their sources but no mingw build of them.
#
# Each library lands in a cache folder outside any build tree, named by the source package's
# version, the compiler's version and the recipe below, so a second run (or a second build tree)
# reuses it and a new version builds anew. cmake/mingw-w64.cmake finds them there through
# "<cache>/openssl" and "<cache>/pcre2", which point at the current builds.
#
# The only downloads are these two source packages, fetched by apt from the system's own Debian
# archive: apt checks every file against the archive's signed index, as it does for binaries. A
# deb-src entry beside the system's binary entries is added only when there is none.
#
# TARVOLE_MINGW_DEPS_DIR moves the cache; TARVOLE_JOBS sets the build's parallelism.
set -euo pipefail
jobs=${TARVOLE_JOBS:-$(nproc)}
if [ -n "${TARVOLE_MINGW_DEPS_DIR:-}" ]; then
  cache=$TARVOLE_MINGW_DEPS_DIR
elif [ "$(id -u)" = 0 ]; then
  cache=/var/cache/tarvole/mingw-deps
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvole/mingw-deps
fi
# Bump when the way a library is configured changes, so that cached builds are not reused.
recipe=r1
cc=x86_64-w64-mingw32-gcc-posix
started=$(date +%s)

log() { echo "-- mingw deps: $*"; }

# Tools of the dependency build itself (the project's own packages come from scripts/test.sh).
tools=(dpkg-dev make perl cmake ninja-build gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || { echo "mingw deps: no Debian release name in /etc/os-release" >&2; exit 1; }

# apt-get source needs deb-src entries: mirror the binary entries of this release (same archive,
# same suites, same keys) when none is there yet, and fetch only their indexes.
ensure_deb_src() {
  if apt-get indextargets --format '$(CODENAME)' 'Created-By: Sources' 2>/dev/null | grep -qx "$suite"; then
    return
  fi
  local d=/etc/apt/sources.list.d
  local sources=$d/tarvole-deb-src.sources list=$d/tarvole-deb-src.list
  local files=()
  for f in /etc/apt/sources.list "$d"/*.list "$d"/*.sources; do
    [ -f "$f" ] && [ "$f" != "$sources" ] && [ "$f" != "$list" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || { echo "mingw deps: no apt sources to add deb-src entries beside" >&2; exit 1; }
  awk -v code="$suite" '
    function flush(i) {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && suites ~ ("(^|[ \t])" code "([ \t-]|$)")) {
        for (i = 1; i <= n; i++) print (line[i] ~ /^Types:/ ? "Types: deb-src" : line[i])
        print ""
      }
      n = 0; types = ""; suites = ""
    }
    FNR == 1 { flush() }
    FILENAME !~ /\.sources$/ { next }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    { line[++n] = $0 }
    /^Types:/ { types = substr($0, 7) }
    /^Suites:/ { suites = substr($0, 8) }
    END { flush() }' "${files[@]}" >"$sources.new"
  awk -v code="$suite" '
    FILENAME ~ /\.sources$/ { next }
    $1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) while ($i !~ /\]$/) i++
      if ($(i + 2) ~ ("^" code "(-|$)")) { $1 = "deb-src"; print }
    }' "${files[@]}" >"$list.new"
  [ -s "$sources.new" ] && mv "$sources.new" "$sources" || rm -f "$sources.new"
  [ -s "$list.new" ] && mv "$list.new" "$list" || rm -f "$list.new"
  [ -f "$sources" ] || [ -f "$list" ] || { echo "mingw deps: no Debian $suite entry to add sources beside" >&2; exit 1; }
  log "added deb-src entries for $suite"
  if [ -f "$sources" ] && [ -f "$list" ]; then
    apt-get update -qq
  else
    local added=$sources
    [ -f "$sources" ] || added=$list
    apt-get update -qq -o APT::Get::List-Cleanup=0 -o Dir::Etc::sourceparts=/dev/null -o Dir::Etc::sourcelist="$added"
  fi
}

# The version of a source package in the release's main suite (the security suite's source files
# are not always served): "3.0.17-1~deb12u2".
source_version() {
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq --print-uris "$1/$suite" 2>/dev/null) |
    sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -n1
  rmdir "$tmp"
}

# Fetches and unpacks a source package (name, version) into the current folder; apt verifies
# every file. The build steps run where errexit does not hold, so each checks its own result.
fetch_source() {
  apt-get source -qq "$1/$suite" >fetch.log 2>&1 || { cat fetch.log >&2; return 1; }
  ls ./"$1_$2".dsc >/dev/null || return 1
  local dir
  dir=$(find . -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1)
  [ -n "$dir" ] || { echo "mingw deps: $1 did not unpack" >&2; cat fetch.log >&2; return 1; }
  echo "$dir"
}

build_openssl() { # prefix
  local src
  src=$(fetch_source openssl "$version") || return 1
  cd "$src" || return 1
  # The folders compiled into OpenSSL are Unix paths, which on Windows name a folder any user may
  # create: no-dso and no-engine so that nothing there can bring code in, no-autoload-config so
  # that OPENSSL_init_ssl reads no configuration file. The rest (trust from the ROOT store only,
  # no configuration file at all) is the TLS client's part: see cmake/Dependencies.cmake.
  ./Configure mingw64 no-shared no-tests no-autoload-config no-dso no-engine \
    CC="$cc" AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres \
    --prefix="$1" --libdir=lib >configure.log 2>&1 || { cat configure.log; return 1; }
  make -j "$jobs" build_libs >build.log 2>&1 || { tail -50 build.log; return 1; }
  make install_dev >install.log 2>&1 || { tail -50 install.log; return 1; }
}

build_pcre2() { # prefix
  local src
  src=$(fetch_source pcre2 "$version") || return 1
  cmake -S "$src" -B pcre2-build -G Ninja -Wno-dev -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$1" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=OFF -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF >configure.log 2>&1 ||
    { cat configure.log; return 1; }
  cmake --build pcre2-build -j "$jobs" >build.log 2>&1 || { tail -50 build.log; return 1; }
  cmake --install pcre2-build >install.log 2>&1 || { tail -50 install.log; return 1; }
}

mkdir -p "$cache"
# Other checkouts on this machine may run at the same time: one builds, the others wait and reuse.
exec 9>"$cache/.lock"
flock 9

ensure_deb_src
gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)
for pkg in openssl pcre2; do
  version=$(source_version "$pkg")
  if [ -z "$version" ]; then
    # The lists may have been cleaned since the entry was added.
    apt-get update -qq
    version=$(source_version "$pkg")
  fi
  [ -n "$version" ] || { echo "mingw deps: Debian $suite has no source package $pkg" >&2; exit 1; }
  key="$pkg-${version//[:\/]/_}-gcc${gcc_version//[:\/]/_}-$recipe"
  if [ -f "$cache/$key/.complete" ]; then
    log "$pkg $version (cached in $cache/$key)"
  else
    log "building $pkg $version for mingw-w64"
    work=$(mktemp -d "$cache/.work-$pkg-XXXXXX")
    rm -rf "${cache:?}/$key"
    (cd "$work" && "build_$pkg" "$cache/$key") || { rm -rf "$work" "${cache:?}/$key"; exit 1; }
    rm -rf "$work"
    echo "$pkg $version $suite $recipe $("$cc" --version | head -n1)" >"$cache/$key/.complete"
  fi
  ln -sfn "$key" "$cache/$pkg"
done
log "ready in $cache ($(($(date +%s) - started)) s)"
