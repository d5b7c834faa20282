#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and
# fuzzing need, and the viewer page's npm packages as its lock file pins
# them. Does nothing when all of them are already present.
set -euo pipefail

packages=(
  git g++ cmake ninja-build make pkg-config
  libtbb-dev libembree-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  clang clang-format
  xz-utils
  libpng-dev
  pybind11-dev python3-dev python3-pybind11 python3-numpy python3-pytest python3-distributed
  blender
  libmicrohttpd-dev
  chromium chromium-driver python3-selenium python3-pil
)

updated=
install_missing() {  # install_missing PACKAGE...
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0

  echo "setup: installing ${missing[*]}" >&2
  local run=()
  [ "$(id -u)" -eq 0 ] || run=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$updated" ]; then
    "${run[@]}" apt-get update -q
    updated=1
  fi
  "${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"
# libFuzzer and the sanitizer runtimes come in a package of the installed
# clang's own version.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
  echo "setup: cannot tell the version of the installed clang" >&2
  exit 1
fi
install_missing "libclang-rt-$clang_major-dev"

# Node.js and npm for the viewer page's packages, unless some other
# installation already provides them.
if ! command -v npm >/dev/null 2>&1; then
  install_missing nodejs npm
fi
# three.js for the viewer page, at the version the lock file pins; again
# only when the lock file has changed since the last install.
viewer=$(cd "$(dirname "$0")/../viewer" && pwd)
if ! cmp -s "$viewer/package-lock.json" "$viewer/node_modules/.skerrow-installed-lock"; then
  echo "setup: npm ci in $viewer" >&2
  (cd "$viewer" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$viewer/package-lock.json" "$viewer/node_modules/.skerrow-installed-lock"
fi
