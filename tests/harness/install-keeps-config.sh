#!/bin/bash
# An install lays out Config/config.xml where there is none, and keeps the one that is there
# (the user's calibration and settings) when it installs again.
#   install-keeps-config.sh BUILD_DIR INSTALL_DIR
set -euo pipefail
build=$1 install_dir=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
config=$dest$install_dir/Config/config.xml

DESTDIR=$dest cmake --install "$build" >/dev/null
[ -f "$config" ] || { echo "FAIL: the first install laid out no $config"; exit 1; }
cmp -s "$config" "$(dirname "$0")/../../Config/config.xml" || { echo "FAIL: the first install's file differs"; exit 1; }

sed -i 's/dotNum="4"/dotNum="9" dot8="(1.000000,2.000000)"/' "$config"
cp "$config" "$dest/calibrated"
DESTDIR=$dest cmake --install "$build" >/dev/null
cmp -s "$config" "$dest/calibrated" || { echo "FAIL: a second install replaced the calibrated file"; exit 1; }
echo "kept: the second install left the calibrated file as it was"
