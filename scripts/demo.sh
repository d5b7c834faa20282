#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the demo scene.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target skerrow
exec build/release/bin/skerrow demo "$@"
