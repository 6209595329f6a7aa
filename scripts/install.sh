#!/bin/bash
# Installs a build of the suite into its folder (with the udev rule of the HID board) and leaves
# the configuration folder writable by the desktop user who will run the programs: the service
# and the tools write "Config/config.xml" (the board in use, calibration points, settings).
# A "Config/config.xml" that is there is kept when the programs can load it; one they cannot is
# moved aside as "config.xml.damaged-<date>" (told in one line) and the default is laid out.
# Run as root.
#
#   scripts/install.sh BUILD_DIR USER
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR USER" >&2
    exit 2
fi
build=$1 user=$2
install_dir=$(sed -n 's/^QV_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ -z "$install_dir" ]; then
    echo "install: $build is not a configured build folder" >&2
    exit 1
fi
group=$(id -gn "$user")
cmake --install "$build" >/dev/null
chown -R "$user:$group" "$install_dir/Config"
