#!/usr/bin/env bash
# Builds TALVINOR and converts a GIF: `scripts/run.sh OLD.GIF NEW.GIF`, or, with no names, the
# bundled sample examples/sample.gif into sample-flat.gif in the current directory.
# Installs the compiler and CMake when run as root and they are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

missing=()
for p in cmake g++ make; do command -v "$p" >/dev/null || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake g++ make >/dev/null
  else
    echo "Please install: sudo apt-get install cmake g++ make" >&2
    exit 1
  fi
fi

cmake --preset release -S "$here" >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target talvinor >/dev/null
if [ $# -eq 0 ]; then
  set -- "$here/examples/sample.gif" sample-flat.gif
fi
exec "$here/build/release/talvinor" "$@"
