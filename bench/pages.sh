#!/usr/bin/env bash
# Renders the benchmark pages into DIR (default build/bench-pages), once:
#   text-300.pbm   a text page of a manual Debian ships, 300 dpi (2550 x 3300, 8.4 Mpx)
#   text-600.pbm   the same page at 600 dpi (5100 x 6600, 33.7 Mpx)
#   dither.pbm     a photo-like grey image, Floyd-Steinberg dithered (1500 x 1200, 1.8 Mpx)
#   noise.pbm      random pixels (512 x 512, 0.26 Mpx)
# Needs ghostscript and netpbm.
set -euo pipefail
dir="${1:-build/bench-pages}"
mkdir -p "$dir"

doc=""
for candidate in /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf \
                 /usr/share/doc/bzip2/manual.pdf.gz /usr/share/doc/libtasn1-doc/libtasn1.pdf; do
  if [ -f "$candidate" ]; then doc="$candidate"; break; fi
done
if [ -z "$doc" ]; then
  doc="$(find /usr/share/doc -name '*.pdf' -size +50k 2>/dev/null | head -n 1)"
fi
[ -n "$doc" ] || { echo "pages.sh: no PDF found under /usr/share/doc" >&2; exit 1; }
case "$doc" in
  *.gz) gunzip -c "$doc" > "$dir/doc.pdf"; doc="$dir/doc.pdf" ;;
esac

render() {  # dpi, output
  [ -s "$2" ] && return 0
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -sPAPERSIZE=letter -dFIXEDMEDIA -dPDFFitPage \
     -r"$1" -dFirstPage=5 -dLastPage=5 -o "$2.tmp" "$doc"
  # Ghostscript writes a comment line; keep the plain header every reader takes.
  pnmtopnm "$2.tmp" > "$2" 2>/dev/null || cp "$2.tmp" "$2"
  rm -f "$2.tmp"
}
render 300 "$dir/text-300.pbm"
render 600 "$dir/text-600.pbm"

if [ ! -s "$dir/dither.pbm" ]; then
  # Smooth shapes and texture stand in for a photograph.
  pgmramp -ellipse 1500 1200 > "$dir/ramp.pgm"
  pgmnoise -randomseed=7 1500 1200 | pnmsmooth -width=9 -height=9 > "$dir/texture.pgm"
  pnmarith -multiply "$dir/ramp.pgm" "$dir/texture.pgm" 2>/dev/null > "$dir/photo.pgm" ||
    pamarith -multiply "$dir/ramp.pgm" "$dir/texture.pgm" > "$dir/photo.pgm"
  pamditherbw -floyd "$dir/photo.pgm" | pamtopnm > "$dir/dither.pbm"
  rm -f "$dir/ramp.pgm" "$dir/texture.pgm" "$dir/photo.pgm"
fi
if [ ! -s "$dir/noise.pbm" ]; then
  pgmnoise -randomseed=11 512 512 | pamditherbw -threshold | pamtopnm > "$dir/noise.pbm"
fi
ls -l "$dir"/*.pbm
