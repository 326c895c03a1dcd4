#!/usr/bin/env bash
# Builds and passes the whole test suite: the development build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded encoder's tests under
# ThreadSanitizer, then the Windows cross build and its tests
# under Wine (when the MinGW-w64 compiler and Wine are installed), then the browser page's
# WebAssembly build and its tests in headless Chromium, then a short fuzzing run.
# Installs the Debian packages it needs (scripts/packages.txt) when run as root; otherwise names them
# and stops. Environment: TALVINOR_JOBS (build and test jobs, default all cores),
# TALVINOR_FUZZ_SECONDS (default 60), CI (set: warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."

packages_sh=scripts/packages.sh
. "$packages_sh"
need_packages test

# The checked-in .clang-format, applied to every C++ file: a difference fails the suite.
echo "== formatting"
find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run --Werror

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

# The second threads under ThreadSanitizer: the encoder that follows the block walk (its tests
# also run the program built so: a report there changes what the run prints), the rows a reduced
# frame's dithering makes ahead, and the histogram counted in two halves.
echo "== tsan build and tests"
cmake --preset tsan -DTALVINOR_WERROR="$werror" >/dev/null
cmake --build --preset tsan -j "$jobs"
for test in encode_follower_test rows_ahead_test "render_color_test --gtest_filter=CanvasHistogram.*"; do
  # shellcheck disable=SC2086  # the test's name and its filter
  TSAN_OPTIONS=halt_on_error=1:exitcode=66 build/tsan/tests/$test --gtest_brief=1
done

# The Windows console build: cross-compiled, and tested under Wine. As root its packages are
# installed like the others; otherwise it runs only where they already are.
if [ "$(id -u)" = 0 ]; then need_packages windows; fi
missing_windows=$(missing_packages windows | tr '\n' ' ')
if [ -z "$missing_windows" ]; then
  echo "== windows build"
  cmake --preset windows -DTALVINOR_WERROR="$werror" >/dev/null
  cmake --build --preset windows -j "$jobs"
  echo "== windows tests"
  ctest --preset windows -j "$jobs"
else
  echo "== windows build skipped: it needs $missing_windows"
fi

# The browser page: the WebAssembly build, then its tests in headless Chromium, which compare each
# output with the dev build's program. playwright-core comes from the lock file and never
# downloads a browser: the tests start the Chromium on PATH.
command -v npm >/dev/null || need_packages npm
echo "== wasm build (the browser page)"
cmake --preset wasm -DTALVINOR_WERROR="$werror" >/dev/null
cmake --build --preset wasm -j "$jobs"
echo "== page tests in headless Chromium"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
ctest --preset wasm

echo "== fuzzing for ${TALVINOR_FUZZ_SECONDS:-60} s"
fuzz/run_fuzz.sh "${TALVINOR_FUZZ_SECONDS:-60}"
