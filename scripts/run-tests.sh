#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the normal build, then the tests that need
# AddressSanitizer (with UndefinedBehaviorSanitizer) and ThreadSanitizer in builds of their own (the
# trees are listed in scripts/trees.sh; the AddressSanitizer tree is a clang tree that also holds the
# fuzz programs), then the fuzz programs (each counts as one test; see scripts/run-fuzz.sh for
# TV_FUZZ_SECONDS and TV_FUZZ_JOBS). CTest runs every test in a process of its own; the windowed
# tests share the X servers of their CTest run (tests/support/xserver.sh). Prints one closing line of
# totals, counted in tests.
#
# TV_JOBS sets the number of parallel build and test jobs (default: the number of processors).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh" || exit 1
source "$root/scripts/trees.sh"

jobs="${TV_JOBS:-$(nproc)}"
passed=0
failed=0
skipped=0
status=0

run_suite() # <build dir> <extra cmake args...>
{
    local build="$1"; shift
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return 1
    cmake --build "$build" -j "$jobs" || return 1
    local log
    log="$(mktemp)"
    (cd "$build" && ctest --output-on-failure --no-tests=ignore -j "$jobs") 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    # One line per test: "  3/120 Test  #3: <name> ....   Passed    0.05 sec" (or ***Failed, ***Skipped, ...).
    local total ok skip
    total="$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log")"
    ok="$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | grep -cE ' Passed +[0-9.]+ sec$')"
    skip="$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | grep -cE '\*\*\*Skipped ')"
    passed=$((passed + ok))
    skipped=$((skipped + skip))
    failed=$((failed + total - ok - skip))
    rm -f "$log"
    return "$rc"
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

run_suite "$root/build" "${tv_tree_normal_args[@]}" || status=1
run_suite "$root/build-asan" "${tv_tree_asan_args[@]}" || status=1
run_suite "$root/build-tsan" "${tv_tree_tsan_args[@]}" || status=1

# The fuzz programs were built with the AddressSanitizer tree.
fuzz_log="$(mktemp)"
TV_JOBS="$jobs" TV_FUZZ_BUILD="$root/build-asan" bash "$root/scripts/run-fuzz.sh" 2>&1 | tee "$fuzz_log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
fuzz_line="$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$fuzz_log" | tail -n 1)"
if [ -n "$fuzz_line" ]; then
    passed=$((passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line")))
    failed=$((failed + $(sed -E 's/.*passed, ([0-9]+) failed$/\1/' <<<"$fuzz_line")))
fi
rm -f "$fuzz_log"

if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1 # a build step failed
fi
echo
if [ "$skipped" -gt 0 ]; then
    echo "tests: $passed passed, $failed failed, $skipped skipped"
else
    echo "tests: $passed passed, $failed failed"
fi
exit "$status"
