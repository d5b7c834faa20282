#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. With preset names as
# arguments (release, debug, asan, tsan) it builds and tests each of them in
# turn; the default is the release build. PRESET:REGEX runs only the tests
# whose labels match REGEX under that preset.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release)
jobs=$(nproc 2>/dev/null || echo 2)

for entry in "${presets[@]}"; do
  preset=${entry%%:*}
  labels=()
  [ "$entry" = "$preset" ] || labels=(-L "${entry#*:}")
  [ "$preset" != tsan ] || bash scripts/tsan-tbb.sh
  echo "==> $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "==> $preset: test ${labels[*]:-}" >&2
  ctest --preset "$preset" -j "$jobs" "${labels[@]}"
done
