#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"
cd "$build"
ctest --no-tests=error --output-on-failure --parallel "$(nproc)" "$@"
