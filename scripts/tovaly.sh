#!/bin/sh
# Installs what is missing, builds, and runs the command-line program tovaly with the given
# arguments on the same offline defaults as run.sh: the loopback stand-in answers for every remote
# service, the offline profile's transcription paths name the whisper-cli stand-in, and the
# stand-in is stopped when tovaly exits. A command that needs a sign-in signs in by itself through
# the stand-in's consent page (followed by an HTTP client in place of a browser), so a whole road
# runs unattended. TOVALY_USE_STANDIN=0 keeps the environment's TOVALY_* endpoints and browser.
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

export TOVALY_CLI_SIGN_IN=auto
export BROWSER="$root/scripts/follow-consent.sh"

status=0
"$build/src/cli/tovaly" "$@" || status=$?
exit "$status"
