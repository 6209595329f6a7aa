#!/bin/bash
# Installs the Debian 12 packages the suite needs (sudo when not root):
#
#   scripts/install-deps.sh [run|demo|test]
#
#   run    to build the programs and run them (with a virtual display when there is no X display)
#   demo   to build and run the emulated demonstration as well
#   test   to build and run the test suite and the benchmarks as well (the default)
set -euo pipefail
set_name=${1:-test}
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
RUN=(
    g++ cmake make pkg-config gettext
    libwxgtk3.2-dev libtinyxml-dev libhidapi-dev libudev-dev libx11-dev libxtst-dev libxi-dev
    xvfb
)
DEMO=(libgtest-dev libumockdev-dev umockdev iproute2 util-linux)
TEST=(
    libgmock-dev libbenchmark-dev
    # OpenCV for the camera benchmark's comparison only (the programs never link it)
    libopencv-imgproc-dev
    # the fuzz targets (libFuzzer with the sanitizers)
    clang-14 libclang-rt-14-dev
    xauth x11-utils xdotool imagemagick locales fonts-wqy-zenhei python3
    # GLib, whose log handler the tools' tests use to catch the toolkit's warnings
    libglib2.0-dev
    # a window manager for the tools' tests (where a dialog opens on a desktop)
    openbox
)
case "$set_name" in
run) PACKAGES=("${RUN[@]}") ;;
demo) PACKAGES=("${RUN[@]}" "${DEMO[@]}") ;;
test) PACKAGES=("${RUN[@]}" "${DEMO[@]}" "${TEST[@]}") ;;
*)
    echo "usage: $0 [run|demo|test]" >&2
    exit 2
    ;;
esac
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${PACKAGES[@]}"
[ "$set_name" = test ] || exit 0
# The locales the tests switch between.
need_gen=0
for l in en_US.UTF-8 de_DE.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}"; then
        $SUDO sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
        need_gen=1
    fi
done
[ "$need_gen" -eq 0 ] || $SUDO locale-gen >/dev/null
