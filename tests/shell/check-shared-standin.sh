#!/bin/sh
# The window and the command line beside it on the offline defaults of run.sh and tovaly.sh: they
# share one stand-in and one sign-in. The window starts the stand-in and signs in; tovaly run,
# started while the window lives, restores that very session (no sign-in of its own) and exports
# its clips, and goes on doing so after the window that started the stand-in has gone; the stand-in
# ends with its last user. Runs inside a private D-Bus session with a secret service, so the
# session's tokens travel through the credential store as on a desktop.
# Usage: check-shared-standin.sh BUILD_DIR SOURCE_DIR FIXTURE_DIR
set -eu
build=$1
root=$2
fixtures=$3
if [ -z "${TOVALY_SHARED_WORK:-}" ]; then
    TOVALY_SHARED_WORK=$(mktemp -d)
    export TOVALY_SHARED_WORK
    status=0
    HOME="$TOVALY_SHARED_WORK/home" "$root/tests/support/with-keyring.sh" sh "$0" "$@" || status=$?
    rm -rf "$TOVALY_SHARED_WORK"
    exit "$status"
fi
work=$TOVALY_SHARED_WORK
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME TOVALY_USE_STANDIN
window=""
cli=""
cleanup() {
    for pid in $window $cli; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    tail -n 30 "$state/service.log" >&2 2>/dev/null || true
    exit 1
}

# What run.sh and tovaly.sh do before they start their program.
. "$root/scripts/offline-defaults.sh"
state="$HOME/.local/state/TovalySoft/localservice"
ini="$XDG_CONFIG_HOME/TovalySoft/Tovaly.ini"

QT_QPA_PLATFORM=offscreen "$build/src/TovalySoft" >"$work/window.log" 2>&1 &
window=$!
for _ in $(seq 1 150); do
    grep -q '^logged_in=true' "$ini" 2>/dev/null && break
    kill -0 "$window" 2>/dev/null || { cat "$work/window.log"; fail "the window ended"; }
    sleep 0.2
done
grep -q '^logged_in=true' "$ini" || fail "the window did not sign in to the stand-in"
service=$(sed -n 2p "$state/service.address")
kill -0 "$service" || fail "no stand-in recorded in $state"

# Signed in, as the window is: the saved session is the stand-in's own.
"$build/src/cli/tovaly" whoami >"$work/whoami.txt" 2>"$work/whoami.err" || fail "whoami: $(cat "$work/whoami.err")"
grep -q 'local.user@example.com' "$work/whoami.txt" || fail "whoami printed: $(cat "$work/whoami.txt")"

"$build/src/cli/tovaly" run "$fixtures/speech.mp4" --out "$work/clips" --count 1 --ratio 1:1 --subtitles none \
    >"$work/run.out" 2>"$work/run.err" &
cli=$!
for _ in $(seq 1 100); do
    [ -e "$state/clients/$cli" ] && break
    sleep 0.1
done
[ -e "$state/clients/$cli" ] || fail "tovaly did not join the stand-in"
[ "$(sed -n 2p "$state/service.address")" = "$service" ] || fail "tovaly started a stand-in of its own"

# The program that started the stand-in goes while tovaly still needs it.
kill "$window"
wait "$window" || true
window=""
status=0
wait "$cli" || status=$?
cli=""
[ "$status" = 0 ] || { cat "$work/run.err" >&2; fail "tovaly run beside the window ended with $status"; }
grep -q '"status": "done"' "$work/clips/report.json" || fail "report: $(cat "$work/clips/report.json")"
grep -q '"check": "passed"' "$work/clips/report.json" || fail "no checked clip"
consents=$(grep -c 'GET /o/oauth2/v2/auth' "$state/service.log" || true)
[ "$consents" = 1 ] || fail "$consents sign-ins on the stand-in; tovaly should have used the window's"

# Nobody left: the stand-in ends by itself.
for _ in $(seq 1 50); do
    kill -0 "$service" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$service" 2>/dev/null && { kill "$service"; fail "the stand-in outlived its users"; }
[ ! -e "$state/service.address" ] || fail "the stand-in left its address behind"
echo "shared stand-in ok"
