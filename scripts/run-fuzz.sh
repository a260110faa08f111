#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) in the clang tree they share with the AddressSanitizer tests
# (scripts/trees.sh), replays each target's seed corpus, then fuzzes each target for a fixed time. A
# finding fails its target: the input that caused it is named in the output and kept under
# <build>/fuzz-findings/<target>/.
#
#   TV_FUZZ_SECONDS  fuzzing time per target (default 60)
#   TV_FUZZ_JOBS     targets fuzzed at once (default: the number of processors)
#   TV_FUZZ_BUILD    the build tree (default build-asan beside the sources)
#   TV_FUZZ_TARGETS  space-separated names to run only some targets (default: all)
#   TV_JOBS          build jobs (default: the number of processors)
#
# Closes with "fuzz: N passed, N failed", one count per target.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/trees.sh"
build="${TV_FUZZ_BUILD:-$root/build-asan}"
seconds="${TV_FUZZ_SECONDS:-60}"
parallel="${TV_FUZZ_JOBS:-$(nproc)}"
build_jobs="${TV_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tv_tree_asan_args[@]}" >/dev/null || { echo "fuzz: 0 passed, 1 failed"; exit 1; }
cmake --build "$build" -j "$build_jobs" --target tv_fuzz_targets || { echo "fuzz: 0 passed, 1 failed"; exit 1; }

export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

# One target: replay its seeds, then fuzz. Writes "passed" or "failed" and a summary line into
# <build>/fuzz-logs/<name>.result.
run_target() # <name> <program>
{
    local name="$1" program="$2"
    local seeds="$root/tests/fuzz/corpus/$name" dict="$root/tests/fuzz/$name.dict"
    local work="$build/fuzz-corpus/$name" findings="$build/fuzz-findings/$name"
    local log="$build/fuzz-logs/$name.log" result="$build/fuzz-logs/$name.result"
    mkdir -p "$work" "$findings"
    rm -f "$findings"/* "$log"

    local options=(-timeout=2 -rss_limit_mb=2048)
    [ -f "$dict" ] && options+=("-dict=$dict")

    # Every seed once; a seed that fails is the last one the program names.
    local -a seedFiles
    mapfile -d '' seedFiles < <(find "$seeds" -type f -print0 | sort -z)
    if [ "${#seedFiles[@]}" -gt 0 ] && ! "$program" "${options[@]}" "${seedFiles[@]}" >>"$log" 2>&1; then
        local seed
        seed="$(grep -E '^Running: ' "$log" | tail -n 1 | sed 's/^Running: //')"
        printf 'failed\n%s: seed %s fails (log: %s)\n' "$name" "$seed" "$log" >"$result"
        return
    fi

    timeout $((seconds + 600)) "$program" "${options[@]}" -max_len=16384 -max_total_time="$seconds" \
        -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" >>"$log" 2>&1
    local rc=$?
    local found
    found="$(find "$findings" -type f | head -n 1)"
    local stats
    stats="$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/')"
    local rate
    rate="$(grep -E '^stat::average_exec_per_sec:' "$log" | tail -n 1 | awk '{print $2}')"
    if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
        printf 'failed\n%s: finding after fuzzing (exit %s), input %s (log: %s)\n' "$name" "$rc" "${found:-none written}" "$log" >"$result"
    else
        printf 'passed\n%s: %s s, %s exec/s, %s\n' "$name" "$seconds" "${rate:-?}" "${stats:-?}" >"$result"
    fi
}

mkdir -p "$build/fuzz-logs"
names=()
while IFS=$'\t' read -r name program; do
    [ -n "$name" ] || continue
    if [ -n "${TV_FUZZ_TARGETS:-}" ] && [[ " $TV_FUZZ_TARGETS " != *" $name "* ]]; then
        continue
    fi
    names+=("$name")
    rm -f "$build/fuzz-logs/$name.result"
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
        wait -n
    done
    echo "fuzzing $name"
    run_target "$name" "$program" &
done <"$build/fuzz_targets.txt"
wait

passed=0
failed=0
for name in "${names[@]}"; do
    result="$build/fuzz-logs/$name.result"
    if [ -f "$result" ] && [ "$(head -n 1 "$result")" = passed ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        [ -f "$result" ] || printf 'failed\n%s: no result\n' "$name" >"$result"
    fi
    tail -n +2 "$result"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
