#!/bin/sh
# Installs what building, running and testing TovalySoft needs on Debian 12, then the speech engine
# of the whisper-cli stand-in (install-speech-engine.sh: a private Python environment and the
# Whisper model in the build folder). Safe to run again: what is present is not fetched again.
set -eu

PACKAGES="
build-essential cmake ninja-build ccache pkg-config
qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev qtkeychain-qt6-dev libgl-dev
ffmpeg libarchive-tools libzip-dev curl
libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libsodium-dev
qt6-translations-l10n desktop-file-utils appstream
libopencv-dev opencv-data python3-skimage
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
python3 python3-venv espeak-ng
xvfb xauth imagemagick fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
gnome-keyring dbus-daemon dbus-bin dbus-x11 libsecret-tools
slurm-wlm munge
"

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

"$(dirname "$0")/install-speech-engine.sh"
