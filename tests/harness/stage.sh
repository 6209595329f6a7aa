#!/bin/bash
# Lays out a fresh install tree of the build in DESTDIR, for the sandboxed tests.
#   stage.sh BUILD_DIR DESTDIR
set -euo pipefail
rm -rf "$2"
DESTDIR="$2" cmake --install "$1" >/dev/null
