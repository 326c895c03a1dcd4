#!/usr/bin/env bash
# Builds TALVINOR and converts a GIF: `scripts/run.sh OLD.GIF NEW.GIF`, or, with no names, the
# bundled sample examples/sample.gif into sample-flat.gif in the current directory.
# Installs the compiler and CMake (the `run` lines of scripts/packages.txt) when run as root and
# they are missing. TALVINOR_JOBS: build jobs (default all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages_sh=$here/scripts/packages.sh
. "$packages_sh"
need_packages run

cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" -j "${TALVINOR_JOBS:-$(nproc)}" --target talvinor >/dev/null
if [ $# -eq 0 ]; then
  set -- "$here/examples/sample.gif" sample-flat.gif
fi
exec "$here/build/release/talvinor" "$@"
