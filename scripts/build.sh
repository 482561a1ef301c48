#!/bin/sh
# Configures and builds the project into build/ (one build directory for running and testing).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
    if [ -n "${TOVALY_SANITIZE:-}" ]; then
        # A build of its own with the sanitizers (scripts/test.sh --sanitize).
        flags="-fsanitize=$TOVALY_SANITIZE -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
        # -O1: readable reports and a much shorter build than -O2, at a small cost in speed.
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALY_WERROR=ON \
            -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
            -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$TOVALY_SANITIZE" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$TOVALY_SANITIZE"
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALY_WERROR=ON
    fi
fi
cmake --build "$build" --parallel "$(nproc)"
