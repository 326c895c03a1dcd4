#!/usr/bin/env bash
# Builds and passes the whole test suite: the development build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
# Installs the Debian packages it needs when run as root; otherwise names them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libgif-dev giflib-tools
          gifsicle python3 python3-pil valgrind dpkg-dev parallel)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Please install: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)

for preset in dev asan; do
  echo "== $preset build"
  cmake --preset "$preset" -DTALVINOR_WERROR="$werror" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

if [ -x fuzz/run_fuzz.sh ]; then
  echo "== fuzzing for ${TALVINOR_FUZZ_SECONDS:-60} s"
  fuzz/run_fuzz.sh "${TALVINOR_FUZZ_SECONDS:-60}"
fi
