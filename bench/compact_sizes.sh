#!/bin/bash
# Output sizes of compact mode against the peers' encoders, all writing the same single image.
#
#   bench/compact_sizes.sh TALVINOR TOOL_DIR OUT.tsv GIF...
#
# TALVINOR is the program, TOOL_DIR the build of bench/ (talvinor_bench_flatten and
# talvinor_bench_compare). For each GIF, the designed conversion gives the flattened canvas, one
# plain image; the compact mode's output and each peer's re-encoding of that canvas are then
# compared: giflib (talvinor_bench_flatten), gifsicle -O3, Pillow (peers/pillow_flatten.py) and
# ImageMagick (convert). A peer output counts only when its picture is the canvas's (compared in
# RGB). One line per GIF: name, pixels, then the file sizes of designed, compact and the four peers
# (- when a peer failed or gave another picture), the smallest peer and compact / smallest peer;
# then the same for the image data alone (gif_data_bytes.py: LZW data without colour tables or
# extensions), since gifsicle drops the unused colours from the table and renumbers the rest; and
# last, the peers whose output holds other colour indices than the canvas (the same picture in RGB
# through another table), comma-separated, or -.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
talvinor=$1 tools=$2 out=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert  # Debian's ImageMagick, not a stand-in earlier on the PATH
size() { stat -c %s "$1"; }
data_size() { /usr/bin/python3 "$here/gif_data_bytes.py" "$1" | cut -d' ' -f3; }
# Prints the ratio of $1 to the smallest of the rest that is not -, with that smallest: "R\tS".
smallest_ratio() {
  local c=$1 s="" v
  shift
  for v in "$@"; do
    if [ "$v" != - ] && { [ -z "$s" ] || [ "$v" -lt "$s" ]; }; then s=$v; fi
  done
  if [ -z "$s" ]; then printf -- '-\t-'; else awk -v c="$c" -v s="$s" 'BEGIN {printf "%d\t%.4f", s, c / s}'; fi
}

heads="designed\tcompact\tgiflib\tgifsicle\tpillow\timagemagick\tsmallest_peer\tratio"
# Exit 0 when two GIFs hold the same colour indices, image for image.
same_indices() {
  /usr/bin/python3 -c '
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a, b = (Image.open(n) for n in sys.argv[1:])
sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)' "$1" "$2" 2>/dev/null
}

printf 'input\tpixels\t%b\t%b\trenumbered\n' "$heads" "$(echo "$heads" | sed 's/\\t/_data\\t/g')_data" >"$out"
for gif in "$@"; do
  rm -f "$work"/*.gif
  (cd "$work" && "$talvinor" "$gif" flat.gif >/dev/null 2>&1) || continue
  (cd "$work" && "$talvinor" -c "$gif" compact.gif >/dev/null 2>&1) || continue
  pixels=$(od -An -tu2 -j6 -N4 "$work/flat.gif" | awk '{print $1 * $2}')
  if [ "$pixels" = 0 ]; then continue; fi  # an empty screen has no picture to compare
  files=("$(size "$work/flat.gif")" "$(size "$work/compact.gif")")
  datas=("$(data_size "$work/flat.gif")" "$(data_size "$work/compact.gif")")
  renumbered=""
  for peer in giflib gifsicle pillow imagemagick; do
    o=$work/$peer.gif
    case $peer in
      giflib) timeout 900 "$tools/talvinor_bench_flatten" "$work/flat.gif" "$o" ;;
      gifsicle) timeout 900 gifsicle -O3 "$work/flat.gif" -o "$o" ;;
      pillow) timeout 900 /usr/bin/python3 "$here/peers/pillow_flatten.py" "$work/flat.gif" "$o" ;;
      imagemagick) timeout 900 "$convert" "$work/flat.gif" "$o" ;;
    esac >/dev/null 2>&1
    if [ -s "$o" ] && "$tools/talvinor_bench_compare" "$work/compact.gif" "$o" >/dev/null 2>&1; then
      files+=("$(size "$o")")
      datas+=("$(data_size "$o")")
      same_indices "$work/compact.gif" "$o" || renumbered=${renumbered:+$renumbered,}$peer
    else
      files+=(-)
      datas+=(-)
    fi
    rm -f "$o"
  done
  printf '%s\t%s' "$gif" "$pixels" >>"$out"
  printf '\t%s' "${files[@]}" >>"$out"
  printf '\t%s' "$(smallest_ratio "${files[1]}" "${files[@]:2}")" >>"$out"
  printf '\t%s' "${datas[@]}" >>"$out"
  printf '\t%s\t%s\n' "$(smallest_ratio "${datas[1]}" "${datas[@]:2}")" "${renumbered:--}" >>"$out"
done
