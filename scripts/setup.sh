#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and
# fuzzing need. Does nothing when all of them are already present.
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
