#!/bin/bash
# Installs what running needs, builds the programs, installs them into their folder and starts the
# board service QVBoardSVD on the current X display (sudo for the packages and the install when
# not run as root). The configuration folder is left writable by the user who ran the command
# (under sudo: the user who called sudo).
#
#   scripts/run.sh --demo [DIR]   instead runs the service against an EMULATED GA board on a
#                                 private X display and writes a trace and a picture into DIR
#                                 (default demo-output); nothing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
build=build-run

if [ "${1:-}" = "--demo" ]; then
    scripts/install-deps.sh demo
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=OFF -DQV_TSAN=OFF \
        -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_DEMO=ON
    cmake --build "$build" -j"$(nproc)"
    echo "Emulation: the real QVBoardSVD, in a sandbox of its own, works an emulated GA board"
    echo "(umockdev) on a private X display; no board, no desktop and no install folder are touched."
    exec "$build/tests/harness/demo/ga_demo" --out "${2:-demo-output}"
fi

scripts/install-deps.sh run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=OFF -DQV_TSAN=OFF \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_DEMO=OFF
cmake --build "$build" -j"$(nproc)"
install_dir=$(sed -n 's/^QV_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")
user=${SUDO_USER:-$(id -un)}
echo "Installing into $install_dir (its Config/ stays writable by $user)"
$SUDO scripts/install.sh "$build" "$user"

xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
    echo "No X display is set (DISPLAY is empty): the service needs one to move the pointer."
    echo "Starting a private virtual display (Xvfb) for it instead; a real desktop session sets DISPLAY."
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$display_file")"
    rm -f "$display_file"
    echo "Virtual display: $DISPLAY"
fi
echo "Starting QVBoardSVD on display $DISPLAY (Ctrl+C stops it)."
echo "It waits for a whiteboard (USB HID 1314:1000 or the serial bridge 10c4:ea60); without one"
echo "it keeps running and reports each board as it is plugged in."
echo "To calibrate the board, start the calibration tool while the service runs, e.g. in another"
echo "terminal of the same desktop:  DISPLAY=$DISPLAY $install_dir/QVOrient"
if [ -z "$xvfb_pid" ]; then
    exec "$install_dir/QVBoardSVD"
fi

# With the virtual display, the display ends with the service, however either ends.
service_pid=
stop() {
    trap - EXIT INT TERM HUP
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    [ -z "$service_pid" ] || wait "$service_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
"$install_dir/QVBoardSVD" &
service_pid=$!
status=0
wait "$service_pid" || status=$?
service_pid=
exit "$status"
