#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and
# fuzzing need. Does nothing when all of them are already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  libtbb-dev libembree-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libtinyobjloader-dev
  clang libclang-rt-14-dev clang-format
  xz-utils
  libpng-dev
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-distributed
  blender
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=()
else
  run=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -q
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
