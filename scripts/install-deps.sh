#!/bin/bash
# Installs the Debian 12 packages needed to build, run and test the suite (sudo when not root).
set -euo pipefail
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES=(
    g++ cmake make pkg-config gettext
    libwxgtk3.2-dev libtinyxml-dev libhidapi-dev libudev-dev libx11-dev libxtst-dev libxi-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libumockdev-dev umockdev
    # OpenCV for the camera benchmark's comparison only (the programs never link it)
    libopencv-imgproc-dev
    xvfb xauth x11-utils xdotool imagemagick iproute2 util-linux locales fonts-wqy-zenhei python3
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${PACKAGES[@]}"
# The locales the tests switch between.
need_gen=0
for l in en_US.UTF-8 de_DE.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}"; then
        $SUDO sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
        need_gen=1
    fi
done
[ "$need_gen" -eq 0 ] || $SUDO locale-gen >/dev/null
