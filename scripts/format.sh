#!/usr/bin/env bash
# Formats the tree's C++ files with the repository's .clang-format. With
# --check it changes nothing: it names every file that is not formatted and
# fails if there is one (CI runs this).
set -euo pipefail
cd "$(dirname "$0")/.."
check=
if [ "${1:-}" = --check ]; then
  check=1
elif [ $# -gt 0 ]; then
  echo "usage: scripts/format.sh [--check]" >&2
  exit 2
fi
bash scripts/setup.sh  # clang-format, and git for the file list

# Tracked files and new ones that git does not ignore.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.cpp' '*.h' '*.cc' '*.hpp' | sort -u)
unformatted=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted but not yet committed
  if [ -n "$check" ]; then
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "not formatted: $f (scripts/format.sh formats it)" >&2
      unformatted=$((unformatted + 1))
    fi
  else
    clang-format --style=file -i "$f"
  fi
done
if [ -n "$check" ]; then
  [ "$unformatted" -eq 0 ] || { echo "format: $unformatted file(s) not formatted" >&2; exit 1; }
  echo "format: ${#files[@]} files formatted" >&2
fi
