#!/bin/bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# in build-fuzz/ unless FUZZ_BUILD says otherwise), writes their seed corpora, and runs every
# target for the given seconds, all at once (at most FUZZ_JOBS at a time, default nproc):
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default 25 seconds, every target)
#
# Each target keeps what it found in FUZZ_BUILD/corpus/<target>; an input that fails a target is
# written to FUZZ_BUILD/artifacts/ and fails the run. Prints per target its executions and time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
jobs=${FUZZ_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
rm -rf "$build/seeds"
"$build/tests/fuzz/make_seeds" "$build/seeds"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    read -r -a targets < <(tr ';' ' ' <"$build/fuzz-targets.txt")
fi
mkdir -p "$build/artifacts" "$build/logs"
# The targets save configuration files (with fsync) on every input: their folders go on a tmpfs
# when there is one, so that a busy disk does not set their pace.
tmp=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp=/dev/shm; fi
work=$(mktemp -d "$tmp/qvfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

run_one() {
    local t=$1 start=$SECONDS status=0
    mkdir -p "$build/corpus/$t" "$work/$t"
    # The targets work in a folder of their own (QV_FUZZ_TMP): every path given is absolute.
    QV_FUZZ_TMP="$work/$t" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
        "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 || status=$?
    echo $((SECONDS - start)) >"$build/logs/$t.time"
    return $status
}

pids=()
names=()
failed=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$t" &
    pids+=($!)
    names+=("$t")
done
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done

printf '%-16s %12s %8s %8s  %s\n' target executions seconds corpus result
for t in "${names[@]}"; do
    log="$build/logs/$t.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    secs=$(cat "$build/logs/$t.time" 2>/dev/null || echo '?')
    corpus=$(find "$build/corpus/$t" -type f | wc -l)
    result=ok
    for f in "${failed[@]:-}"; do [ "$f" = "$t" ] && result="FAILED (see $log)"; done
    printf '%-16s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "$secs" "$corpus" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
    for t in "${failed[@]}"; do
        echo "---- $t"
        grep -E -A30 '^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|Test unit written' "$build/logs/$t.log" | head -60
    done
    exit 1
fi
