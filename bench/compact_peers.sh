#!/bin/bash
# Compact mode's output size against the smallest standard stream of the peers that renumber.
#
#   bench/compact_peers.sh TALVINOR TOOL_DIR OUT.tsv [-r] GIF...
#
# TALVINOR is the program, TOOL_DIR the build of bench/ (talvinor_bench_compare and
# talvinor_bench_stream_check). For each GIF the designed conversion (with -r, render mode) gives
# one plain image; compact mode converts the same GIF, and gifsicle -O3, Pillow with
# optimize=True (peers/pillow_optimize.py) and ImageMagick (convert) write that plain image again.
# A peer's output counts only when it shows the same picture (in RGB) and its LZW streams are
# standard (no deferred clear, the end code whole). One line per GIF: name, pixels, the designed
# and compact sizes, each peer's size (- when it failed or showed another picture, or the stream
# fault in brackets), the smallest standard peer's name and size and compact / that size; then
# whether the compact output's own stream is standard, and whether giflib (talvinor_bench_compare),
# Pillow, ImageMagick and gifsicle read the compact output as the designed picture (y, n, or -
# when the reader failed).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
talvinor=$1 tools=$2 out=$3
shift 3
mode=()
if [ "${1:-}" = -r ]; then mode=(-r); shift; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert  # Debian's ImageMagick, not a stand-in earlier on the PATH
size() { stat -c %s "$1"; }
# Exit 0 when Pillow or ImageMagick reads the same RGB from $2 and $3 (1 when not, 2 when either
# cannot be read).
same_rgb() {
  /usr/bin/python3 - "$@" <<'PY' 2>/dev/null
import subprocess, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
how, a, b = sys.argv[1:]
def rgb(name):
    if how == "pillow":
        return Image.open(name).convert("RGB").tobytes()
    r = subprocess.run(["/usr/bin/convert", name, "rgb:-"], capture_output=True)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    return r.stdout
try:
    same = rgb(a) == rgb(b)
except Exception:
    sys.exit(2)
sys.exit(0 if same else 1)
PY
}
# y for the same picture, n for another, - when the reader failed (or, for giflib's comparer, gave
# up on a screen too large for it).
yn() { case $1 in 0) echo y ;; 1) echo n ;; *) echo - ;; esac; }

printf 'input\tpixels\tdesigned\tcompact\tgifsicle\tpillow\timagemagick\tsmallest_peer\tsmallest\tratio\tcompact_stream\tgiflib_reads\tpillow_reads\timagemagick_reads\tgifsicle_reads\n' >"$out"
for gif in "$@"; do
  rm -f "$work"/*.gif
  (cd "$work" && "$talvinor" -q "${mode[@]}" "$gif" flat.gif >/dev/null 2>&1) || continue
  (cd "$work" && "$talvinor" -q "${mode[@]}" -c "$gif" compact.gif >/dev/null 2>&1) || continue
  pixels=$(od -An -tu2 -j6 -N4 "$work/flat.gif" | awk '{print $1 * $2}')
  if [ "$pixels" = 0 ]; then continue; fi  # an empty screen has no picture to compare
  row="$gif\t$pixels\t$(size "$work/flat.gif")\t$(size "$work/compact.gif")"
  best=- best_size=""
  for peer in gifsicle pillow imagemagick; do
    o=$work/$peer.gif
    case $peer in
      gifsicle) timeout 900 gifsicle -O3 "$work/flat.gif" -o "$o" ;;
      pillow) timeout 900 /usr/bin/python3 "$here/peers/pillow_optimize.py" "$work/flat.gif" "$o" ;;
      imagemagick) timeout 900 "$convert" "$work/flat.gif" "$o" ;;
    esac >/dev/null 2>&1
    if [ -s "$o" ] && "$tools/talvinor_bench_compare" "$work/flat.gif" "$o" >/dev/null 2>&1; then
      fault=$("$tools/talvinor_bench_stream_check" "$o" | cut -f1)
      s=$(size "$o")
      if [ "$fault" = standard ]; then
        row+="\t$s"
        if [ -z "$best_size" ] || [ "$s" -lt "$best_size" ]; then best=$peer best_size=$s; fi
      else
        row+="\t$s ($fault)"
      fi
    else
      row+="\t-"
    fi
  done
  if [ -n "$best_size" ]; then
    row+="\t$best\t$best_size\t$(awk -v c="$(size "$work/compact.gif")" -v s="$best_size" 'BEGIN {printf "%.4f", c / s}')"
  else
    row+="\t-\t-\t-"
  fi
  row+="\t$("$tools/talvinor_bench_stream_check" "$work/compact.gif" | cut -f1)"
  "$tools/talvinor_bench_compare" "$work/flat.gif" "$work/compact.gif" >/dev/null 2>&1
  row+="\t$(yn $?)"
  same_rgb pillow "$work/compact.gif" "$work/flat.gif"
  row+="\t$(yn $?)"
  same_rgb imagemagick "$work/compact.gif" "$work/flat.gif"
  row+="\t$(yn $?)"
  # gifsicle reads the compact output and writes it back; giflib judges what it wrote.
  if timeout 900 gifsicle "$work/compact.gif" -o "$work/back.gif" >/dev/null 2>&1; then
    "$tools/talvinor_bench_compare" "$work/flat.gif" "$work/back.gif" >/dev/null 2>&1
    row+="\t$(yn $?)"
  else
    row+="\t-"
  fi
  printf '%b\n' "$row" >>"$out"
done
