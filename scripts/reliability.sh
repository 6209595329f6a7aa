#!/bin/bash
# The long reliability runs, in the test sandbox, on a release build of their own
# (build-reliability/): the hot-plug storms (QV_STORM_CYCLES cycles of the GA board over HID and the
# bridge, QV_FAMILY_STORM_CYCLES cycles through every board family and the camera through the
# service's test link, default 1000 each), the load tests, the load run of the pressure boards at
# 1,000 reports a second (QV_LOAD_SECONDS, default 60) and the plug cycles (QV_PLUG_CYCLES, default
# 200 per board). Prints their figures.
#
#   scripts/reliability.sh
#
# The fuzz targets' longer runs: scripts/fuzz.sh 600.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-reliability
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
QV_STORM_CYCLES=${QV_STORM_CYCLES:-1000} QV_FAMILY_STORM_CYCLES=${QV_FAMILY_STORM_CYCLES:-1000} \
    QV_PLUG_CYCLES=${QV_PLUG_CYCLES:-200} QV_LOAD_SECONDS=${QV_LOAD_SECONDS:-60} \
    ctest -V -R '^(e2e_hotplug_storm_umock_test|e2e_family_storm_umock_test|e2e_plug_cycles_umock_test|e2e_service_load_umock_test|e2e_pressure_load_umock_test)$' \
    >reliability.log 2>&1 || status=$?
grep -E '^[0-9]+: (cycle|load:|families:|[0-9]+ cycles|after cycle|.*(Failure|Expected|Which is|Value of)|\[ +(FAILED|OK) )|tests passed' \
    reliability.log || true
echo "Whole output: $build/reliability.log"
exit $status
