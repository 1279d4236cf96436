#!/usr/bin/env bash
# The sizes of symbol coding against generic coding, as the README's table gives them:
# twelve pages of Debian manuals rendered at 300 dpi, six of them made scan-like (turned
# 0.4 degrees, blurred, noise added, thresholded), each coded by `jb2 encode`,
# `jb2 encode --symbols` and `jb2 encode --symbols --lossy` (level 2), every lossless
# symbol-coded file decoded by jbig2dec and compared with its page, and the pixels that
# --lossy changed counted on jbig2dec's decoding; then the PDFs of `jb2 pdf` with and
# without --symbols.
#
# usage: bench/symbols-table.sh [JB2 [WORKDIR]]     (Ghostscript, netpbm and jbig2dec needed)
set -euo pipefail
jb2=${1:-build/jb2}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
pages=(
  "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf 3" "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf 5"
  "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf 7" "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf 9"
  "/usr/share/doc/libtasn1-doc/libtasn1.pdf 3" "/usr/share/doc/libtasn1-doc/libtasn1.pdf 5"
  "/usr/share/doc/libtasn1-doc/libtasn1.pdf 8" "/usr/share/doc/libtasn1-doc/libtasn1.pdf 12"
  "/usr/share/doc/libtasn1-doc/libtasn1.pdf 16" "/usr/share/doc/libtasn1-doc/libtasn1.pdf 20"
  "/usr/share/doc/libtasn1-doc/libtasn1.pdf 25" "/usr/share/doc/libtasn1-doc/libtasn1.pdf 30"
)
# Pixels of two PBM files equal (headers and comments aside).
same() { cmp -s <(pamtopnm <"$1" | pnmtoplainpnm) <(pamtopnm <"$2" | pnmtoplainpnm); }
# A scan-like page: antialiased turn, 3x3 blur, uniform noise of +-0.15, threshold at half.
scanlike() {
  pnmrotate 0.4 "$1" 2>/dev/null | pamdepth 255 | pnmsmooth 2>/dev/null >"$work/a.pgm"
  read -r w h < <(pamfile "$work/a.pgm" | awk '{print $4, $6}')
  pgmnoise -randomseed "$3" "$w" "$h" 2>/dev/null | pamfunc -multiplier 0.3 >"$work/n.pgm"
  pamarith -add "$work/a.pgm" "$work/n.pgm" 2>/dev/null | pamfunc -adder -38 |
    pamthreshold -simple -threshold 0.5 2>/dev/null | pamtopnm >"$2"
}
row() {  # NAME PBM
  "$jb2" encode "$2" "$work/g.jb2"
  "$jb2" encode --symbols "$2" "$work/s.jb2"
  jbig2dec -q -t pbm -o "$work/d.pbm" "$work/s.jb2"
  same "$work/d.pbm" "$2" || { echo "$1: jbig2dec does not give the page back" >&2; exit 1; }
  "$jb2" encode --symbols --lossy "$2" "$work/l.jb2"
  jbig2dec -q -t pbm -o "$work/dl.pbm" "$work/l.jb2"
  local g s l changed
  g=$(stat -c %s "$work/g.jb2"); s=$(stat -c %s "$work/s.jb2"); l=$(stat -c %s "$work/l.jb2")
  # Differing pixels: the XOR of the two pages, its black pixels counted.
  changed=$(pamarith -xor <(pamtopnm <"$work/dl.pbm") <(pamtopnm <"$2") 2>/dev/null | pamsumm -sum -brief 2>/dev/null)
  awk -v n="$1" -v g="$g" -v s="$s" -v l="$l" -v c="${changed%.*}" \
    'BEGIN { printf "| %s | %d | %d | %.2f | %+.1f %% | %d | %d |\n", n, g, s, g / s, 100 * (s - g) / g, l, c }'
}
echo "| page | generic bytes | --symbols bytes | generic / symbols | change | --lossy bytes | pixels changed |"
echo "|---|---:|---:|---:|---:|---:|---:|"
rendered=() scans=()
i=0
for p in "${pages[@]}"; do
  read -r pdf n <<<"$p"
  name="$(basename "$pdf" .pdf) p$n"
  f="$work/r$i.pbm"
  gs -q -sDEVICE=pbmraw -r300 -dFirstPage="$n" -dLastPage="$n" -o "$f" "$pdf"
  rendered+=("$f")
  row "$name" "$f"
  if [ "$i" -lt 6 ]; then
    scanlike "$f" "$work/s$i.pbm" "$((i + 1))"
    scans+=("$work/s$i.pbm")
  fi
  i=$((i + 1))
done
i=0
for f in "${scans[@]}"; do row "scan-like $((i + 1))" "$f"; i=$((i + 1)); done
echo
echo "| PDF | jb2 pdf | jb2 pdf --symbols |"
echo "|---|---:|---:|"
pdfrow() {  # NAME FILES...
  local name=$1; shift
  "$jb2" pdf "$@" -o "$work/g.pdf"
  "$jb2" pdf --symbols "$@" -o "$work/s.pdf"
  printf '| %s | %d | %d |\n' "$name" "$(stat -c %s "$work/g.pdf")" "$(stat -c %s "$work/s.pdf")"
}
pdfrow "the 12 rendered pages" "${rendered[@]}"
pdfrow "the 6 scan-like pages" "${scans[@]}"
# One dictionary shared against one per page: the pages coded apart, summed.
apart=0
for f in "${rendered[@]}"; do "$jb2" pdf --symbols "$f" -o "$work/one.pdf"; apart=$((apart + $(stat -c %s "$work/one.pdf"))); done
echo "| the 12 rendered pages, one PDF each (sum) | | $apart |"
