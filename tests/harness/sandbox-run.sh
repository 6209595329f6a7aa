#!/bin/bash
# Runs a command in a sandbox of its own: private mount and network namespaces with loopback up,
# a fresh tmpfs on /tmp (its own lock files, X sockets and umockdev folders), the staged install
# tree bind-mounted on the install folder and an empty tmpfs on the whiteboard application's
# folder, so that parallel runs use the real ports, lock folder, install path and application
# path without clashing (and never start an installed whiteboard application).
#
#   sandbox-run.sh STAGE_TREE INSTALL_DIR -- COMMAND [ARGS...]
set -euo pipefail
# The folder of the whiteboard application that the service starts ("run" in it).
app_dir=/usr/share/Ostrel_Software
if [ "${1:-}" = "--inside" ]; then
    shift
    stage=$1 install_dir=$2
    shift 3
    mount --make-rprivate /
    ip link set lo up
    # Folders that live under /tmp (a build tree, a clone) must stay reachable after /tmp is
    # replaced: keep a handle on the old /tmp and bind them back into the new one.
    exec 9</tmp
    keep=/proc/self/fd/9
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for p in "$PWD" "$stage" "$@"; do
        case "$p" in
        /tmp/*)
            top=${p#/tmp/}
            top=${top%%/*}
            if [ -e "$keep/$top" ] && [ ! -e "/tmp/$top" ]; then
                if [ -d "$keep/$top" ]; then mkdir -p "/tmp/$top"; else touch "/tmp/$top"; fi
                mount --no-canonicalize --bind "$keep/$top" "/tmp/$top"
            fi
            ;;
        esac
    done
    mkdir -p "$install_dir" 2>/dev/null || true
    mount --bind "$stage" "$install_dir"
    if [ -d "$app_dir" ]; then mount -t tmpfs -o mode=0755 tmpfs "$app_dir"; fi
    export QV_SANDBOX=1
    cd "$PWD"
    exec 9<&-
    exec "$@"
fi

if [ $# -lt 4 ] || [ "$3" != "--" ]; then
    echo "usage: $0 STAGE_TREE INSTALL_DIR -- COMMAND [ARGS...]" >&2
    exit 2
fi
stage=$(readlink -f "$1")
if [ ! -d "$stage" ]; then
    echo "sandbox-run: no staged install tree at $stage" >&2
    exit 2
fi
# The install folder's parent must exist to mount on it; outside the namespace this only ever
# creates empty folders. Likewise the application's folder (where it cannot be made, tests that
# need it skip).
mkdir -p "$2"
mkdir -p "$app_dir" 2>/dev/null || true
self=$(readlink -f "$0")
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -mn "$self" --inside "$stage" "$2" -- "${@:4}"
else
    exec unshare -rmn "$self" --inside "$stage" "$2" -- "${@:4}"
fi
