#!/bin/bash
# Installs what is needed, builds, installs the suite into its folder and starts the board
# service QVBoardSVD on the current X display.
#
#   scripts/run.sh --demo [DIR]   instead runs the service against an EMULATED GA board on a
#                                 private X display and writes a trace and a picture into DIR
#                                 (default demo-output); nothing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=OFF -DQV_TSAN=OFF
cmake --build build -j"$(nproc)"

if [ "${1:-}" = "--demo" ]; then
    echo "Emulation: the real QVBoardSVD, in a sandbox of its own, works an emulated GA board"
    echo "(umockdev) on a private X display; no board, no desktop and no install folder are touched."
    exec build/tests/harness/demo/ga_demo --out "${2:-demo-output}"
fi
install_dir=$(sed -n 's/^QV_INSTALL_DIR:PATH=//p' build/CMakeCache.txt)
echo "Installing into $install_dir"
$SUDO cmake --install build >/dev/null

if [ -z "${DISPLAY:-}" ]; then
    echo "No X display is set (DISPLAY is empty): the service needs one to move the pointer."
    echo "Starting a private virtual display (Xvfb) for it instead; a real desktop session sets DISPLAY."
    exec 3> >(cat > /tmp/qv-run-display.$$)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    exec 3>&-
    for _ in $(seq 100); do [ -s /tmp/qv-run-display.$$ ] && break; sleep 0.05; done
    export DISPLAY=":$(cat /tmp/qv-run-display.$$)"
    rm -f /tmp/qv-run-display.$$
    echo "Virtual display: $DISPLAY"
fi
echo "Starting QVBoardSVD on display $DISPLAY (Ctrl+C stops it)."
echo "It waits for a whiteboard (USB HID 1314:1000 or the serial bridge 10c4:ea60); without one"
echo "it keeps running and reports each board as it is plugged in."
exec "$install_dir/QVBoardSVD"
