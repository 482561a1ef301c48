#!/bin/sh
# Stands in for a browser on the offline defaults: loads the stand-in's consent page and follows
# its redirect to the program's loopback callback, as a user's browser would after "Allow".
# Started by tovaly with the address as its one argument.
set -eu
url=${1:?usage: follow-consent.sh URL}
case "$url" in
    http://127.0.0.1:*|http://localhost:*|http://\[::1\]:*) ;;
    *) echo "follow-consent.sh: only a consent page on this machine is followed: $url" >&2; exit 2 ;;
esac
exec curl --silent --show-error --location --noproxy '*' --max-time 60 --output /dev/null -- "$url"
