#!/usr/bin/env bash
# Builds the `fuzz` preset and runs the conversion fuzzer for a bounded time.
#
#   fuzz/run_fuzz.sh [SECONDS]        (default 60)
#
# The seeds are the GIFs under tests/fixtures/ and every GIF of the public corpus (read in place, through
# links in a scratch folder). New inputs accumulate in the build folder's fuzz-corpus/, so later
# runs start from where earlier ones stopped. Exits non-zero when any job crashed, leaked, timed
# out, ran out of memory or broke one of the target's checks; the inputs are then kept and listed.
#
# Environment: TALVINOR_JOBS (build jobs, and the cores the fuzzing jobs are counted from; default
# all cores), TALVINOR_FUZZ_BUILD (build folder, default build/fuzz), TALVINOR_FUZZ_JOBS (parallel
# fuzzing jobs, default one fewer than those cores, at most 8), TALVINOR_FUZZ_CORPUS (where new inputs go), TALVINOR_CORPUS_DIR (the
# public corpus, default ../shared/corpus beside the repository).
#
# Needs clang with libFuzzer, cmake and giflib (the `fuzz` lines of scripts/packages.txt); run as
# root, it installs what is missing.
set -euo pipefail

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALVINOR_FUZZ_BUILD:-$root/build/fuzz}
public_corpus=${TALVINOR_CORPUS_DIR:-$root/../shared/corpus}
kept_corpus=${TALVINOR_FUZZ_CORPUS:-$build/fuzz-corpus}
cores=${TALVINOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
case $cores in '' | 0 | *[!0-9]*) echo "$0: TALVINOR_JOBS needs a positive number" >&2; exit 2 ;; esac
jobs=${TALVINOR_FUZZ_JOBS:-$(( cores > 9 ? 8 : (cores > 1 ? cores - 1 : 1) ))}

packages_sh=$root/scripts/packages.sh
. "$packages_sh"
need_packages fuzz

cmake -S "$root" -B "$build" --preset fuzz >/dev/null
cmake --build "$build" --target convert_fuzzer -j "$cores" >/dev/null
fuzzer=$build/fuzz/convert_fuzzer

work=$(mktemp -d "${TMPDIR:-/tmp}/talvinor-fuzz-run.XXXXXX")
seeds=$work/seeds
artifacts=$work/artifacts
mkdir -p "$seeds" "$artifacts" "$kept_corpus"
n=0
while IFS= read -r -d '' gif; do
  n=$((n + 1))
  ln -s "$gif" "$seeds/$n.gif"
done < <(find "$root/tests/fixtures" "$public_corpus" -type f -iname '*.gif' -print0 2>/dev/null)
echo "run_fuzz.sh: $jobs jobs for $seconds s, $n seed files, corpus in $kept_corpus"

status=0
(
  cd "$work"
  # The target passes over screens above 64 Kpixels; -max_len keeps inputs small enough to be fast.
  "$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
    -rss_limit_mb=2048 -dict="$root/fuzz/gif.dict" -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$kept_corpus" "$seeds" >"$work/master.log" 2>&1
) || status=$?

executed=$(cat "$work"/fuzz-*.log 2>/dev/null | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
echo "run_fuzz.sh: $executed executions in $jobs jobs"
found=$(find "$artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
  echo "run_fuzz.sh: FAILED (status $status, $found inputs kept in $artifacts)" >&2
  find "$artifacts" -type f >&2
  for log in "$work"/fuzz-*.log; do
    if grep -qE "ERROR|ABORTING|convert_fuzzer:|Test unit written" "$log"; then
      echo "--- $log" >&2
      grep -E -A30 "ERROR|convert_fuzzer:" "$log" | head -60 >&2
    fi
  done
  exit 1
fi
rm -rf "$work"
echo "run_fuzz.sh: no crash, leak, timeout or broken check"
