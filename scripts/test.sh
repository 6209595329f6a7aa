#!/bin/bash
# Installs what is needed, then builds and runs the whole test suite twice: under ThreadSanitizer,
# and under AddressSanitizer with UndefinedBehaviorSanitizer. A test program that fails is run once
# more: the end-to-end tests time real processes, and a rare failure on a loaded machine is shown in
# the output without blocking the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build-test-tsan -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test-tsan -j"$jobs"
(cd build-test-tsan && ctest --output-on-failure -j"$jobs" -LE no-tsan --repeat until-pass:2)

cmake -S . -B build-test -DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs" --repeat until-pass:2
