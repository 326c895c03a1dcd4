#!/bin/bash
# Benchmark TALVINOR against other ways of flattening a GIF.
#
#   bench/run.sh [--rounds N] [--inputs a,b,...] [--tools a,b,...] [--seed N]
#                [--cache DIR] [--report FILE] [--timeout SECONDS] [--no-talvinor]
#                [--render | --compact | --render-compact | --reduced]
#
#   --rounds N     timed runs per input and tool (default 5)
#   --inputs LIST  inputs to run (default all): anim, fullscreen120, dither6000i, flat4096,
#                  sparse16000x12000, tiles2000, ladder1000 ... ladder16000,
#                  or "ladder" for the five ladder rungs
#   --tools LIST   peers (default all): giflib, gifsicle, imagemagick,
#                  graphicsmagick, pillow; TALVINOR always runs when built
#   --seed N       seed of the generated inputs (default 1)
#   --cache DIR    builds, generated inputs and scratch space
#                  (default $TALVINOR_BENCH_CACHE or /tmp/talvinor-bench)
#   --report FILE  also write the markdown report to FILE
#   --timeout S    kill a run after S seconds (default 900)
#   --no-talvinor  do not build or run TALVINOR (peers only)
#   --render       time render mode (-r) against the default mode and against
#                  the peers that render the last frame (the giflib peer,
#                  gifsicle -U, ImageMagick -coalesce, Pillow), on the inputs
#                  (default all but ladder8000 and ladder16000, plus the
#                  render inputs optanim and previous16000x12000)
#   --compact      the same for compact mode (-c), against the peers that
#                  flatten and write the whole LZW table (the giflib peer,
#                  gifsicle -O3, ImageMagick, Pillow optimize=True)
#   --render-compact  the same for -r -c (gifsicle -U -O3, ImageMagick
#                  -coalesce, Pillow optimize=True, the giflib peer)
#   --reduced      time colour-reduced render mode (-r on a frame of more colours
#                  than the output may hold, dithered and not) against the exact
#                  render of the same screen, and against ImageMagick -coalesce
#                  -colors N and Pillow's quantize doing the same, on the colour
#                  cases tiles16000x12000 and video300 (--colors 64); the peers
#                  run one round on the tiles
#
# Environment: TALVINOR_BENCH_CACHE (see --cache), TALVINOR_JOBS (build jobs, default all
# cores).
#
# Needs the packages on the `bench` lines of scripts/packages.txt: cmake, g++,
# libgif-dev, python3-pil, python3-numpy, git, and the peers gifsicle, imagemagick,
# graphicsmagick. Run as root, it installs what is missing with apt-get;
# otherwise it names the packages and leaves out missing peers.
# The inputs are generated once per seed and generator version and cached;
# they never go into the repository.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
rounds=5
inputs=""
tools="giflib,gifsicle,imagemagick,graphicsmagick,pillow"
seed=1
cache=${TALVINOR_BENCH_CACHE:-/tmp/talvinor-bench}
report=""
timeout=900
with_talvinor=1
mode=""
all_inputs="anim,fullscreen120,dither6000i,flat4096,sparse16000x12000,tiles2000,ladder1000,ladder2000,ladder4000,ladder8000,ladder16000"

usage() { sed -n '2,45p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --inputs) inputs=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --no-talvinor) with_talvinor=0; shift ;;
    --render) mode=render; shift ;;
    --compact) mode=compact; shift ;;
    --render-compact) mode=render-compact; shift ;;
    --reduced) mode=reduced; shift ;;
    -h|--help) usage 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage 2 ;;
  esac
done
# The modes' default leaves out the two largest rungs, on which the peers take minutes.
[ "$mode" != reduced ] || [ -n "$inputs" ] || inputs=tiles16000x12000,video300
[ -z "$mode" ] || [ -n "$inputs" ] ||
  inputs=anim,fullscreen120,dither6000i,flat4096,sparse16000x12000,tiles2000,ladder1000,ladder4000,optanim,previous16000x12000
[ -n "$inputs" ] || inputs=$all_inputs
expanded=""
IFS=, read -r -a picked <<<"$inputs"
for n in "${picked[@]}"; do
  [ "$n" != ladder ] || n=ladder1000,ladder2000,ladder4000,ladder8000,ladder16000
  expanded=${expanded:+$expanded,}$n
done
inputs=$expanded
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --rounds needs a positive number" >&2; exit 2; }

# --- packages -----------------------------------------------------------------
py=/usr/bin/python3
packages_sh=$repo/scripts/packages.sh
. "$packages_sh"
mapfile -t missing < <(missing_packages bench)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "run.sh: installing ${missing[*]}"
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "run.sh: missing Debian packages: ${missing[*]}"
    echo "        as root: apt-get update && apt-get install -y ${missing[*]}"
    drop() { tools=$(echo ",$tools," | sed "s/,$1,/,/; s/^,//; s/,$//"); }
    for m in "${missing[@]}"; do
      case $m in
        gifsicle | imagemagick | graphicsmagick) drop "$m" ;;
        *) echo "run.sh: $m is required" >&2; exit 1 ;;
      esac
    done
    echo "run.sh: running without the missing peers: tools are now $tools"
  fi
fi

# --- builds -------------------------------------------------------------------
mkdir -p "$cache"
# One run per cache directory: a second one would rebuild the program under test.
exec 9>"$cache/.lock"
flock -n 9 || { echo "run.sh: another run is using $cache (pick another with --cache)" >&2; exit 1; }
jobs=${TALVINOR_JOBS:-$(nproc)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: TALVINOR_JOBS needs a positive number" >&2; exit 2; }
echo "run.sh: building the bench tools"
cmake -S "$here" -B "$cache/build-tools" -DCMAKE_BUILD_TYPE=Release >"$cache/build-tools.log" 2>&1 &&
  cmake --build "$cache/build-tools" -j"$jobs" >>"$cache/build-tools.log" 2>&1 ||
  { echo "run.sh: bench tools did not build, see $cache/build-tools.log" >&2; exit 1; }
tool_dir=$cache/build-tools

talvinor=""
build_id=""
if [ "$with_talvinor" = 1 ]; then
  echo "run.sh: building TALVINOR (Release) from $repo"
  # The release preset's settings, in our own build directory.
  if cmake -S "$repo" -B "$cache/build-talvinor" -DCMAKE_BUILD_TYPE=Release \
       -DTALVINOR_TESTS=OFF -DTALVINOR_BENCH=OFF >"$cache/build-talvinor.log" 2>&1 &&
     cmake --build "$cache/build-talvinor" --target talvinor -j"$jobs" >>"$cache/build-talvinor.log" 2>&1; then
    talvinor=$cache/build-talvinor/talvinor
    commit=$(git --no-optional-locks -C "$repo" rev-parse --short=12 HEAD 2>/dev/null || echo "none")
    changed=$(git --no-optional-locks -C "$repo" status --porcelain -- src CMakeLists.txt 2>/dev/null | wc -l)
    digest=$(cd "$repo" && find src CMakeLists.txt -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-12)
    build_id="commit $commit"
    [ "$changed" = 0 ] || build_id="$build_id plus $changed uncommitted change(s) in src/ or CMakeLists.txt"
    build_id="$build_id; source digest $digest (sha256 of src/ and CMakeLists.txt); Release, $(g++ --version | head -1)"
  else
    echo "run.sh: TALVINOR did not build (see $cache/build-talvinor.log); running the peers only" >&2
  fi
fi

# --- inputs -------------------------------------------------------------------
gen_version=$(sha256sum "$here/gen_inputs.cpp" | cut -c1-12)
input_dir=$cache/inputs-seed$seed-$gen_version
mkdir -p "$input_dir"
IFS=, read -r -a wanted <<<"$inputs"
known=$("$tool_dir/talvinor_bench_gen" --list | cut -f1)
for n in "${wanted[@]}"; do
  grep -qx "$n" <<<"$known" || { echo "run.sh: unknown input $n" >&2; exit 2; }
  if [ ! -f "$input_dir/$n.gif" ] || [ ! -f "$input_dir/$n.tsv" ]; then
    echo "run.sh: generating $n (seed $seed)"
    "$tool_dir/talvinor_bench_gen" --seed "$seed" --out "$input_dir" "$n" >/dev/null
  fi
done

# --- measure ------------------------------------------------------------------
if [ -n "$mode" ]; then
  [ -n "$talvinor" ] || { echo "run.sh: --$mode needs TALVINOR built" >&2; exit 1; }
  rargs=(--talvinor "$talvinor" --spawn "$tool_dir/talvinor_bench_spawn" --mode "$mode"
         --flatten "$tool_dir/talvinor_bench_flatten" --inputs-dir "$input_dir" --inputs "$inputs"
         --work "$cache/work" --rounds "$rounds" --timeout "$timeout" --build-id "$build_id")
  if [ -n "$report" ]; then
    "$py" "$here/render.py" "${rargs[@]}" | tee "$report"
    exit "${PIPESTATUS[0]}"
  fi
  exec "$py" "$here/render.py" "${rargs[@]}"
fi
args=(--flatten "$tool_dir/talvinor_bench_flatten" --compare "$tool_dir/talvinor_bench_compare"
      --spawn "$tool_dir/talvinor_bench_spawn"
      --pillow "$here/peers/pillow_flatten.py" --inputs-dir "$input_dir" --inputs "$inputs"
      --tools "$tools" --work "$cache/work" --rounds "$rounds" --timeout "$timeout")
[ -z "$talvinor" ] || args+=(--talvinor "$talvinor" --build-id "$build_id")
[ -z "$report" ] || args+=(--report "$report")
exec "$py" "$here/measure.py" "${args[@]}"
