#!/bin/sh
# Installs what is missing, builds, and starts TovalySoft on its offline defaults.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"
exec "$build/src/TovalySoft" "$@"
