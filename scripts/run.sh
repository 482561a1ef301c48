#!/bin/sh
# Installs what is missing, builds, and starts TovalySoft on its offline defaults: a loopback
# stand-in answers for every remote service (the application's API, sign-in, documents, the AI and
# speech hosts, updates, feedback, crash reports). The window signs in to it by itself; tovaly
# started beside it (scripts/tovaly.sh) shares the same stand-in and sign-in.
# TOVALY_USE_STANDIN=0 skips the stand-in and keeps the TOVALY_* endpoints of the environment.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"

if [ "${TOVALY_USE_STANDIN:-1}" = "0" ]; then
    exec "$build/src/TovalySoft" "$@"
fi

. "$root/scripts/offline-defaults.sh"
exec "$build/src/TovalySoft" "$@"
