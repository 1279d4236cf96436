#!/usr/bin/env bash
# Encodes the bundled page to JBIG2, decodes it back, checks that every pixel came back,
# and prints the sizes and the compression ratio.
set -euo pipefail
jb2="${1:-build/jb2}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
page="$here/page.pbm"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$jb2" encode --resolution 150 "$page" "$work/page.jb2"  # rendered at 150 dpi
"$jb2" decode "$work/page.jb2" "$work/back.pbm"
"$jb2" info "$work/page.jb2"

if cmp -s "$page" "$work/back.pbm"; then
  verdict="every pixel came back"
else
  echo "roundtrip: the decoded page differs from the original" >&2
  exit 1
fi
raw=$(stat -c %s "$page")
coded=$(stat -c %s "$work/page.jb2")
awk -v raw="$raw" -v coded="$coded" -v verdict="$verdict" 'BEGIN {
  printf "PBM %d bytes, JBIG2 %d bytes, ratio %.1f:1; %s\n", raw, coded, raw / coded, verdict }'
