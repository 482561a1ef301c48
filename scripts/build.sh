#!/bin/sh
# Configures and builds the project into build/ (one build directory for running and testing).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALY_WERROR=ON
fi
cmake --build "$build" --parallel "$(nproc)"
