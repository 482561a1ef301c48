#!/bin/sh
# The source folders are floors: a file may include headers of its own folder and of the floors
# below it, never of a floor above (or of another folder on its own floor). Prints each include
# that breaks this and fails when there is one.
# Usage: check-floors.sh SOURCE_DIR
set -eu
cd "$1/src"
floors="app:0 diagnostics:1 cloud:2 media:2 transcription:3 analysis:3 update:3 widgets:4
feedback:5 mainwindow:6 startup:7 desktop:8 cli:8"
floor_of() {
    for entry in $floors; do
        [ "${entry%%:*}" = "$1" ] && { echo "${entry#*:}"; return; }
    done
    echo unknown
}
status=0
for dir in */; do
    dir=${dir%/}
    own=$(floor_of "$dir")
    [ "$own" = unknown ] && { echo "src/$dir: a folder with no floor"; status=1; continue; }
    for file in "$dir"/*.h "$dir"/*.cpp; do
        [ -e "$file" ] || continue
        for target in $(sed -n 's|^#include "\([a-z]*\)/[A-Za-z0-9_]*\.h".*|\1|p' "$file" | sort -u); do
            [ "$target" = "$dir" ] && continue
            theirs=$(floor_of "$target")
            if [ "$theirs" = unknown ] || [ "$theirs" -ge "$own" ]; then
                echo "src/$file includes $target/ (floor $theirs) from floor $own"
                status=1
            fi
        done
    done
done
exit $status
