#!/bin/bash
# Installs what is needed, then builds and runs the whole test suite twice: under ThreadSanitizer,
# and under AddressSanitizer with UndefinedBehaviorSanitizer and LeakSanitizer; then runs every
# fuzz target for FUZZ_SECONDS (default 20) seconds (scripts/fuzz.sh).
#
# Every failure fails the run, with one exception: a test labelled e2e-timing (an end-to-end test
# that times real processes against the wall clock) that fails is run once more and counts as passed
# when that run passes; the run names each test that needed it. In the ThreadSanitizer pass only
# when no test of the run reported anything: a race reported once is a race.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
retried=()
failed_passes=()

# run_tests DIR RETRY [CTEST ARGS...]: the suite of a build folder; with RETRY 1 the failed
# e2e-timing tests get their second run, with RETRY tsan only when ThreadSanitizer reported
# nothing. False when a test failed for good.
run_tests() {
    local dir=$1 retry=$2
    shift 2
    if (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@"); then
        return 0
    fi
    if [ "$retry" = tsan ]; then
        if grep -q "WARNING: ThreadSanitizer" "$dir/Testing/Temporary/LastTest.log"; then
            echo "ThreadSanitizer reported: no second run."
            return 1
        fi
    elif [ "$retry" != 1 ]; then
        return 1
    fi
    local failed timing name again=()
    failed=$(sed -n 's/^[0-9]*://p' "$dir/Testing/Temporary/LastTestsFailed.log")
    timing=$(cd "$dir" && ctest -N -L '^e2e-timing$' --fixture-exclude-setup '.*' "$@" |
        sed -n 's/^ *Test *#[0-9]*: //p')
    for name in $failed; do
        if ! grep -qxF "$name" <<<"$timing"; then
            echo "$name failed and is not an end-to-end timing test: no second run."
            return 1
        fi
        again+=("$name")
    done
    [ ${#again[@]} -gt 0 ] || return 1
    echo "Second run of the end-to-end timing tests that failed: ${again[*]}"
    local regex
    regex="^($(IFS='|'; echo "${again[*]}"))\$"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" -R "$regex") || return 1
    retried+=("${again[@]}")
}

# pass NAME DIR RETRY CMAKE_OPTIONS CTEST_ARGS: configures, builds and tests one variant.
pass() {
    local name=$1 dir=$2 retry=$3 options=$4 args=$5 start=$SECONDS built
    # shellcheck disable=SC2086
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo $options
    cmake --build "$dir" -j"$jobs"
    built=$SECONDS
    # shellcheck disable=SC2086
    run_tests "$dir" "$retry" $args || failed_passes+=("$name")
    echo "$name pass: build $((built - start)) s, tests $((SECONDS - built)) s"
}

pass ThreadSanitizer build-test-tsan tsan "-DQV_TSAN=ON -DQV_SANITIZE=OFF -DQV_BUILD_BENCH=OFF" "-LE no-tsan"
pass AddressSanitizer build-test 1 "-DQV_SANITIZE=ON -DQV_TSAN=OFF" ""

fuzz_start=$SECONDS
FUZZ_BUILD=build-test-fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || failed_passes+=(fuzz)
echo "fuzz pass: $((SECONDS - fuzz_start)) s (build and runs)"

if [ ${#retried[@]} -gt 0 ]; then
    echo "Passed on their second run (end-to-end timing): ${retried[*]}"
else
    echo "Passed on their second run (end-to-end timing): none"
fi
if [ ${#failed_passes[@]} -gt 0 ]; then
    echo "FAILED: the ${failed_passes[*]} pass(es)"
    exit 1
fi
echo "Both passes and the fuzz targets passed."
