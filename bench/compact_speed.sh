#!/bin/bash
# Time of compact mode against the designed conversion, in interleaved runs.
#
#   bench/compact_speed.sh TALVINOR SPAWN ROUNDS GIF...
#
# SPAWN is talvinor_bench_spawn from the build of bench/ (it reports the run's CPU time and peak
# resident set from wait4).
# For each GIF, ROUNDS rounds of one designed run and one compact run (talvinor IN OUT and
# talvinor -c IN OUT), the order swapped every round so that neither mode always runs first.
# Each run writes a new output file: replacing one left by the run before costs the system a few
# milliseconds of its own. Prints, per GIF, the median wall and CPU (user + system) seconds of each
# mode, the medians of the round-by-round ratios compact / designed for both, and the peak resident
# set of each mode.
set -euo pipefail

talvinor=$1 spawn=$2 rounds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf 'input\tdesigned_wall\tcompact_wall\twall_ratio\tdesigned_cpu\tcompact_cpu\tcpu_ratio\tdesigned_rss_kb\tcompact_rss_kb\n'
for gif in "$@"; do
  : >"$work/d" && : >"$work/c"
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then order="d c"; else order="c d"; fi
    for mode in $order; do
      flag=()
      [ "$mode" = d ] || flag=(-c)
      rm -f "$work/out.gif"
      start=$(date +%s%N)
      (cd "$work" && "$spawn" "$work/t" "$talvinor" "${flag[@]}" "$gif" out.gif >/dev/null)
      end=$(date +%s%N)
      read -r status user sys rss _ <"$work/t"
      [ "$status" = 0 ] || { echo "compact_speed.sh: $gif: status $status" >&2; exit 1; }
      echo "$(((end - start) / 1000))e-6 $user $sys $rss" >>"$work/$mode"
    done
  done
  dw=$(awk '{print $1}' "$work/d" | median) cw=$(awk '{print $1}' "$work/c" | median)
  dc=$(awk '{print $2 + $3}' "$work/d" | median) cc=$(awk '{print $2 + $3}' "$work/c" | median)
  dm=$(awk '{print $4}' "$work/d" | sort -n | tail -1) cm=$(awk '{print $4}' "$work/c" | sort -n | tail -1)
  # The ratios of each round's two runs, which drift on a shared machine leaves least disturbed.
  wr=$(paste "$work/d" "$work/c" | awk '{print $5 / $1}' | median)
  cr=$(paste "$work/d" "$work/c" | awk '$2 + $3 > 0 {print ($6 + $7) / ($2 + $3)}' | median)
  awk -v n="$(basename "$gif" .gif)" -v dw="$dw" -v cw="$cw" -v dc="$dc" -v cc="$cc" -v dm="$dm" -v cm="$cm" \
    -v wr="$wr" -v cr="$cr" \
    'BEGIN {printf "%s\t%.4f\t%.4f\t%.3f\t%.4f\t%.4f\t%.3f\t%d\t%d\n", n, dw, cw, wr, dc, cc, cr, dm, cm}'
done
