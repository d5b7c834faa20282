#!/usr/bin/env bash
# kit_headers.sh SOURCE DEST: copies the stand-in's headers from SOURCE to
# DEST without their host-side members: every block that opens with a
# "// Host side" comment, up to the next blank line or access label. A
# plug-in built against the copy can use only what the host's own headers
# offer.
set -euo pipefail
source=$1 dest=$2
rm -rf "$dest"
mkdir -p "$dest"
for header in "$source"/*.h; do
  awk '
    skipping && (/^[ \t]*$/ || /^ *(public|private|protected):/ || /^};/) { skipping = 0 }
    /^[ \t]*\/\/ Host side/ { skipping = 1 }
    !skipping { print }
  ' "$header" >"$dest/$(basename "$header")"
done
