#!/bin/bash
# An install lays out Config/config.xml where there is none, and keeps the one that is there
# (the user's calibration and settings) when it installs again. One that the programs cannot load
# is moved aside (config.xml.damaged-<date>), told in one line, and the default laid out instead.
#   install-keeps-config.sh BUILD_DIR INSTALL_DIR
set -euo pipefail
build=$1 install_dir=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
config=$dest$install_dir/Config/config.xml
default=$(dirname "$0")/../../Config/config.xml

DESTDIR=$dest cmake --install "$build" >/dev/null
[ -f "$config" ] || { echo "FAIL: the first install laid out no $config"; exit 1; }
cmp -s "$config" "$default" || { echo "FAIL: the first install's file differs"; exit 1; }

sed -i 's/dotNum="4"/dotNum="9" dot8="(1.000000,2.000000)"/' "$config"
cp "$config" "$dest/calibrated"
DESTDIR=$dest cmake --install "$build" >/dev/null
cmp -s "$config" "$dest/calibrated" || { echo "FAIL: a second install replaced the calibrated file"; exit 1; }
ls "$config".damaged-* >/dev/null 2>&1 && { echo "FAIL: a second install put the calibrated file aside"; exit 1; }
echo "kept: the second install left the calibrated file as it was"

# Files the programs cannot load: each is moved aside whole, and the default takes its place.
damage() {
    case $1 in
    empty) : >"$config" ;;
    truncated) head -c 2000 "$dest/calibrated" >"$config" ;;
    doctype) sed 's/^<QVConfig>/<!DOCTYPE QVConfig [<!ENTITY a "aaaaaaaaaa">]>\n&/' "$dest/calibrated" >"$config" ;;
    nested) # well-formed, but nested deeper than any configuration file
        sed "s|^</QVConfig>|$(printf '<a>%.0s' {1..40})$(printf '</a>%.0s' {1..40})&|" "$dest/calibrated" >"$config" ;;
    esac
}
for kind in empty truncated doctype nested; do
    rm -f "$config".damaged-*
    damage "$kind"
    cp "$config" "$dest/damaged"
    DESTDIR=$dest cmake --install "$build" >/dev/null 2>"$dest/said"
    cmp -s "$config" "$default" || { echo "FAIL ($kind): the default was not laid out in place of the damaged file"; exit 1; }
    aside=$(ls "$config".damaged-* 2>/dev/null || true)
    [ "$(echo "$aside" | grep -c .)" = 1 ] || { echo "FAIL ($kind): no single file put aside: '$aside'"; exit 1; }
    case $aside in
    "$config".damaged-[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-*) ;;
    *) echo "FAIL ($kind): the file put aside is not named with the date: $aside"; exit 1 ;;
    esac
    cmp -s "$aside" "$dest/damaged" || { echo "FAIL ($kind): the file put aside is not the damaged file"; exit 1; }
    [ "$(grep -c . "$dest/said")" = 1 ] && grep -qF "$aside" "$dest/said" ||
        { echo "FAIL ($kind): the install did not say so in one line: $(cat "$dest/said")"; exit 1; }
    echo "$kind: $(cat "$dest/said")"
done
