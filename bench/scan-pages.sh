#!/usr/bin/env bash
# Renders scan-like gray pages into DIR (default build/bench-pages), once: the text page of
# bench/pages.sh as 8-bit gray, with what scanners and phone cameras add to it.
#   scan-600.pgm   600 dpi (5100 x 6600): lighting that falls off towards one corner, a
#                  shadow along the binding edge, faint paper texture and sensor noise
#   scan-300.pgm   the same at 300 dpi (2550 x 3300)
# Needs ghostscript and netpbm.
set -euo pipefail
dir="${1:-build/bench-pages}"
mkdir -p "$dir"
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/pages.sh" "$dir" > /dev/null
doc="$(ls "$dir"/doc.pdf 2>/dev/null || true)"
[ -n "$doc" ] || doc=/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf

scan() {  # dpi, output
  [ -s "$2" ] && return 0
  local t="$2.tmp"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -sPAPERSIZE=letter -dFIXEDMEDIA -dPDFFitPage \
     -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -r"$1" -dFirstPage=5 -dLastPage=5 -o "$t.page" "$doc"
  read -r w h < <(pamfile "$t.page" | sed -E 's/.* ([0-9]+) by ([0-9]+) .*/\1 \2/')
  # Ink is not black nor paper white: levels 40 to 230.
  pamfunc -multiplier=0.745 "$t.page" | pamfunc -adder=40 > "$t.ink"
  # Lighting: full in one corner, down to 45 % in the opposite one; a shadow band along the
  # left edge (the binding), darkest at the edge.
  pgmramp -diagonal "$w" "$h" | pamfunc -multiplier=0.55 | pamfunc -adder=115 > "$t.light"
  pgmramp -lr "$w" "$h" | pamfunc -multiplier=6 | pamfunc -max=255 | pamfunc -multiplier=0.7 |
    pamfunc -adder=77 > "$t.shadow"
  pamarith -multiply "$t.light" "$t.shadow" > "$t.lit"
  # Paper texture and noise: smoothed and fine gray noise around mid-gray, added with a weight.
  pgmnoise -randomseed=5 "$w" "$h" | pamfunc -multiplier=0.12 > "$t.noise"
  pamarith -multiply "$t.ink" "$t.lit" | pamarith -add - "$t.noise" | pamfunc -adder=-15 > "$2"
  rm -f "$t".*
}
scan 300 "$dir/scan-300.pgm"
scan 600 "$dir/scan-600.pgm"
ls -l "$dir"/scan-*.pgm
