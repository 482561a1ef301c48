#!/bin/sh
# Installs what is missing, builds, and runs the command-line program tovaly with the given
# arguments on the same offline defaults as run.sh: the loopback stand-in answers for every remote
# service (the one the window uses when it is open) and the offline profile's transcription paths
# name the whisper-cli stand-in. A command that needs a sign-in signs in by itself on the stand-in
# (its consent page needs no browser), so a whole road runs unattended.
# TOVALY_USE_STANDIN=0 keeps the environment's TOVALY_* endpoints and browser.
#   scripts/tovaly.sh run talk.mp4 --out clips --ratio 9:16 --count 2
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_BUILD_DIR:-$root/build}"

# Standard output belongs to tovaly (JSON for programs): the build talks on standard error.
"$root/scripts/build.sh" >&2

if [ "${TOVALY_USE_STANDIN:-1}" = "0" ]; then
    exec "$build/src/cli/tovaly" "$@"
fi

. "$root/scripts/offline-defaults.sh"
exec "$build/src/cli/tovaly" "$@"
