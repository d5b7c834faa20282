#!/usr/bin/env bash
# ThreadSanitizer only sees the synchronisation of code it instrumented, and
# Debian's TBB is not: every hand-off of work between TBB's threads would be
# reported as a race. This builds the very TBB release Debian ships, from
# Debian's source package, with ThreadSanitizer, into build/tsan-deps, for
# the tsan preset. Does nothing when it is already built.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=$PWD/build/tsan-deps
[ -f "$deps/install/lib/cmake/TBB/TBBConfig.cmake" ] && exit 0

version=$(dpkg-query -W -f='${Version}' libtbb-dev)
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/src"
# A private source list, so the machine's own apt set-up stays untouched; the
# suite is the running release's.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$suite" ]; then
  echo "tsan-tbb: /etc/os-release names no release (VERSION_CODENAME)" >&2
  exit 1
fi
{
  echo "deb-src http://deb.debian.org/debian $suite main"
  echo "deb-src http://deb.debian.org/debian $suite-updates main"
  echo "deb-src http://deb.debian.org/debian-security $suite-security main"
} >"$deps/apt/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$deps/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o Dir::State::Lists="$deps/apt/lists" -o Dir::Cache="$deps/apt/cache"
          -o APT::Sandbox::User="$(id -un)")
apt-get "${apt_opts[@]}" update -qq
(cd "$deps/src" && apt-get "${apt_opts[@]}" source -qq --download-only "onetbb=$version")
rm -rf "$deps/src/tree" && mkdir -p "$deps/src/tree"
tar -xf "$deps"/src/onetbb_*.orig.tar.* -C "$deps/src/tree" --strip-components=1

cmake -S "$deps/src/tree" -B "$deps/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF \
  -DTBB_SANITIZE=thread -DCMAKE_INSTALL_PREFIX="$deps/install" >/dev/null
cmake --build "$deps/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cmake --install "$deps/build" >/dev/null
echo "tsan-tbb: built TBB $version with ThreadSanitizer in $deps/install" >&2
