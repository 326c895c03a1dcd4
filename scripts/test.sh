#!/usr/bin/env bash
# Builds and passes the whole test suite: the development build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
# Installs the Debian packages it needs (scripts/packages.txt) when run as root; otherwise names them
# and stops. Environment: TALVINOR_JOBS (build and test jobs, default all cores),
# TALVINOR_FUZZ_SECONDS (default 60), TALVINOR_FORMAT_CHECK=1 (also check the formatting), CI (set:
# warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."

packages_sh=scripts/packages.sh
. "$packages_sh"
need_packages test

# The checked-in .clang-format, applied to every C++ file. Off until the tree has been formatted
# once; TALVINOR_FORMAT_CHECK=1 turns it on.
if [ "${TALVINOR_FORMAT_CHECK:-0}" = 1 ]; then
  echo "== formatting"
  find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 clang-format --dry-run --Werror
fi

werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=${TALVINOR_JOBS:-$(nproc)}

for preset in dev asan; do
  echo "== $preset build"
  cmake --preset "$preset" -DTALVINOR_WERROR="$werror" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzzing for ${TALVINOR_FUZZ_SECONDS:-60} s"
fuzz/run_fuzz.sh "${TALVINOR_FUZZ_SECONDS:-60}"
