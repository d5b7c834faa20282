#!/usr/bin/env bash
# Builds the plug-in the way a user with the host's developer kit does, with
# the stand-in laid out in the kit's shape (build/release/devkit), as a C++14
# build with warnings as errors; then loads that module into the host runtime
# and runs the node tests of the release build on it. SKERROW_BASE_BUILD
# names another build directory of the release preset to take the stand-in
# and the tests from.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${SKERROW_BASE_BUILD:-build/release}
kit_build=$base-devkit
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh
cmake --preset release -B "$base" >/dev/null
cmake --build "$base" -j "$jobs" --target skerrow_devkit_layout node_tests node_unit_tests
echo "==> plug-in against the developer kit in $base/devkit" >&2
cmake -S . -B "$kit_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKERROW_WERROR=ON \
  -DSKERROW_DEVKIT="$PWD/$base/devkit" >/dev/null
cmake --build "$kit_build" -j "$jobs"

# The compiler's own record of what the plug-in's objects included: the kit,
# the plug-in's sources, the C and C++ libraries and the compiler's
# intrinsics, and nothing else (no other library's headers, not the system's
# TBB in place of the kit's).
foreign=$(ninja -C "$kit_build" -t deps | sed -n 's/^    //p' | sort -u |
  awk -v src="$PWD/src/" -v kit="$PWD/$base/devkit/include/" '
    index($0, src) == 1 || index($0, kit) == 1 { next }
    /^\/usr\/include\/c\+\+\// || /^\/usr\/lib\/gcc\// { next }
    /^\/usr\/include\/(x86_64-linux-gnu|linux|asm-generic)\// || /^\/usr\/include\/[^\/]+\.h$/ { next }
    { print }')
if [ -n "$foreign" ]; then
  echo "devkit-check: the plug-in includes headers from outside the kit:" >&2
  echo "$foreign" >&2
  exit 1
fi

module=$PWD/$kit_build/bin/skerrowDeformer.so
echo "==> node tests on $module" >&2
SKERROW_TEST_PLUGIN=$module ctest --test-dir "$base" -j "$jobs" -L node --output-on-failure \
  --no-tests=error
