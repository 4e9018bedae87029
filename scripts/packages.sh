# Sourced by scripts/test.sh and scripts/demo.sh: the Debian packages a native build needs, and the
# step that installs whichever of them are missing.

# cmake, the compiler, the test framework the fixtures use, and the libraries the system calls.
tarvole_build_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libpcre2-dev libssl-dev
  zlib1g-dev libexpat1-dev ca-certificates)

install_missing() { # packages...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
}
