#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked, throw-away secret service.
set -eu
if [ -z "${IN_PRIVATE_DBUS:-}" ]; then
    IN_PRIVATE_DBUS=1 exec dbus-run-session -- "$0" "$@"
fi
mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
keyring=$!
# Wait until the secret service has claimed its bus name.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
        | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "secret service did not start" >&2
        break
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
kill "$keyring" 2>/dev/null || true
wait "$keyring" 2>/dev/null || true
exit $status
