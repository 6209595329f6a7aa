#!/bin/bash
# Builds the link and side-key tests with ThreadSanitizer in a build folder of their own and runs
# them in the sandbox, with the suppression for wx's own thread start.
#
#   tests/service/dualsock_tsan_run.sh [TSAN_BUILD_DIR] [STAGE_TREE]
#
# STAGE_TREE is a staged install tree (default: build/stage/usr/share/Kestrum/GAMO of the normal
# build, made by its "stage" test).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-tsan}
stage=${2:-$src/build/stage/usr/share/Kestrum/GAMO}
tests="service_udplink_test service_udplink_app_test service_dualsock_test service_dualsock_stress_test
       service_sidekey_test"
cmake -S "$src" -B "$build" -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j4 --target $tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$src/tests/harness/tsan.supp"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
status=0
for t in $tests; do
    if "$src/tests/harness/sandbox-run.sh" "$stage" /usr/share/Kestrum/GAMO -- "$build/tests/service/$t" \
        >"$build/$t.log" 2>&1; then
        echo "passed: $t"
    else
        echo "FAILED: $t (see $build/$t.log)"
        status=1
    fi
done
exit $status
