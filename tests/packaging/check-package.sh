#!/bin/sh
# Builds the Debian package from a build folder and checks it the way a user's machine sees it:
# the package's metadata, the desktop entry and AppStream file, no path of the build left in any
# installed file, and the extracted programs and speech engine running with only the system's
# libraries and no network.
# Usage: check-package.sh BUILD_DIR SOURCE_DIR FIXTURE_DIR
set -eu
build=$1
source=$2
fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/tovalysoft_*_amd64.deb)
info=$(dpkg-deb --info "$deb")
for dep in ffmpeg python3 libqt6multimedia6 libqt6keychain1 libzip4 qt6-translations-l10n gstreamer1.0-plugins-good; do
    echo "$info" | grep -q "Depends:.*$dep" || fail "the package does not depend on $dep"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
app_id=org.tovalysoft.TovalySoft
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "AppStream file"
[ -s "$root/usr/share/icons/hicolor/256x256/apps/$app_id.png" ] || fail "no 256 px icon"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
[ -s "$root/usr/share/mime/packages/tovalysoft.xml" ] || fail "no project MIME type"
[ -x "$root/usr/bin/TovalySoft" ] || fail "no TovalySoft"

# Nothing installed may point back into the source or build folder.
leaks=$(grep -rlF -e "$source" -e "$build" "$root" || true)
[ -z "$leaks" ] || fail "build paths in: $leaks"

if [ -x "$root/usr/bin/tovaly" ]; then
    [ -s "$root/usr/share/man/man1/tovaly.1" ] || fail "no man page"
    env -i HOME="$work/home" PATH=/usr/bin:/bin "$root/usr/bin/tovaly" --version || fail "tovaly --version"
    env -i HOME="$work/home" PATH=/usr/bin:/bin "$root/usr/bin/tovaly" probe "$fixtures/sample_16x9.mp4" \
        >"$work/probe.json" || fail "tovaly probe"
    grep -q '320' "$work/probe.json" || fail "tovaly probe printed: $(cat "$work/probe.json")"
fi

# The speech engine, as installed, on the English speech fixture (16 kHz mono WAV).
kit="$root/usr/lib/tovalysoft"
[ -L "$kit/tools/ffmpeg" ] || fail "no ffmpeg in the kit"
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$fixtures/speech.mp4" -t 12 -ar 16000 -ac 1 \
    -c:a pcm_s16le "$work/speech.wav"
env -i HOME="$work/home" PATH=/usr/bin:/bin "$kit/tools/whisper-cli" \
    -m "$kit/models/tovaly-whisper-base.model" -f "$work/speech.wav" -osrt -l en >"$work/whisper.log" 2>&1 \
    || { cat "$work/whisper.log"; fail "installed whisper-cli"; }
grep -qi 'welcome' "$work/speech.wav.srt" || fail "installed whisper-cli wrote: $(cat "$work/speech.wav.srt")"
echo "package ok: $(basename "$deb") $(du -h "$deb" | cut -f1)"
