#!/bin/sh
# Builds the Debian package from a build folder and checks it the way a user's machine sees it:
# the package's metadata, the desktop entry and AppStream file, no path of the build left in any
# installed file, and the extracted programs and speech engine running with only the system's
# libraries and no network; and the offline road of a new user right after installing, with no
# configuration: the installed tovaly run goes from a video to checked clips, and the window starts
# signed in, both on the stand-in service from the package, which they share.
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
for dep in ffmpeg python3 libqt6multimedia6 libqt6keychain1 libzip4 qt6-translations-l10n gstreamer1.0-plugins-good \
    libqt6httpserver6; do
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
    man="$root/usr/share/man/man1/tovaly.1"
    [ -s "$man" ] || fail "no man page"
    # Written from the option table: the commands and options added last are there too.
    grep -q '^\.B tovaly captions' "$man" || fail "the man page lacks captions"
    grep -q 'loudness' "$man" && grep -q '^\.RB \[ \\-\\-loudness' "$man" || fail "the man page lacks --loudness"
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

# The offline road as a new user meets it: no TOVALY_* endpoint, no settings, no browser. The
# programs find the stand-in in the package, start it (or join it) and sign in to it by themselves.
[ -x "$kit/tools/tovaly-localservice" ] || fail "no stand-in service in the package"
user_env() {
    env -i HOME="$work/user" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
state="$work/user/.local/state/TovalySoft/localservice"
ini="$work/user/.config/TovalySoft/Tovaly.ini"
mkdir -p "$work/user"
if [ -x "$root/usr/bin/tovaly" ]; then
    user_env "$root/usr/bin/tovaly" run "$fixtures/speech.mp4" --out "$work/clips" --count 1 --ratio 1:1 \
        --loudness -14 >"$work/run.out" 2>"$work/run.err" \
        || { tail -n 20 "$work/run.err"; tail -n 20 "$state/service.log" 2>/dev/null; fail "installed tovaly run"; }
    grep -q '"status": "done"' "$work/clips/report.json" || fail "tovaly run report: $(cat "$work/clips/report.json")"
    grep -q '"check": "passed"' "$work/clips/report.json" || fail "no checked clip in $(cat "$work/clips/report.json")"
    clip=$(ls "$work"/clips/speech/*.mp4 | head -n 1)
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$clip")
    [ "$size" = "1080,1080" ] || fail "the clip is $size, not 1:1 at 1080"
    grep -q '"loudness": -14' "$work/clips/report.json" || fail "run did not keep --loudness"
fi

# The window: starts offscreen and signs in to the stand-in without asking anyone.
# (env itself in the background, not the function: $! must be the window's own pid.)
env -i HOME="$work/user" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$root/usr/bin/TovalySoft" \
    >"$work/window.log" 2>&1 &
window=$!
signed_in=""
for _ in $(seq 1 150); do
    grep -q '^logged_in=true' "$ini" 2>/dev/null && { signed_in=1; break; }
    kill -0 "$window" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$window" 2>/dev/null || { cat "$work/window.log"; fail "the window ended at start"; }
[ -n "$signed_in" ] || { kill "$window"; cat "$work/window.log"; fail "the window did not sign in to the stand-in by itself"; }
grep -q 'missing TOVALY_' "$work/window.log" && { kill "$window"; fail "the window asked for endpoints"; }
service=$(sed -n 2p "$state/service.address")
kill "$window"
wait "$window" || true
# With its last user gone the stand-in ends by itself.
for _ in $(seq 1 50); do
    kill -0 "$service" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$service" 2>/dev/null && { kill "$service"; fail "the stand-in outlived its users"; }
echo "package ok: $(basename "$deb") $(du -h "$deb" | cut -f1)"
