#!/usr/bin/env bash
# Runs a check script inside Blender: run_blender.sh SCRIPT [ARGS...].
# Exits 77 (a skip to CTest) only when Blender is not installed; any failed
# check inside Blender exits non-zero.
set -euo pipefail
script=$1; shift
if ! command -v blender >/dev/null 2>&1; then
  echo "skipped: blender is not installed (Debian's package blender; scripts/setup.sh installs it)"
  exit 77
fi
# Blender's own settings stay out of the user's home.
export BLENDER_USER_CONFIG="${TMPDIR:-/tmp}/skerrow-blender-config-$$"
trap 'rm -rf "$BLENDER_USER_CONFIG"' EXIT
blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$@"
