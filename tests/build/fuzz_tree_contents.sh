#!/usr/bin/env bash
# Configures a fuzz tree with the tests on and no sanitizer tree around it (clang 14, TV_FUZZ=ON,
# TV_SANITIZE empty) and reads what its default target would link: the fuzz programs, and no
# plug-in module or test program (the plug-in module does not link with the sanitizers).
# Skipped (exit 77) without clang 14 or ninja.
set -euo pipefail
source_dir="$1"

for tool in clang-14 clang++-14 ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

tree="$(mktemp -d "${TMPDIR:-/tmp}/tv-fuzz-tree.XXXXXX")"
trap 'rm -rf "$tree"' EXIT

if ! cmake -G Ninja -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DTV_FUZZ=ON -DTV_BUILD_TESTS=ON >"$tree/configure.log" 2>&1; then
    cat "$tree/configure.log"
    echo "FAIL: the fuzz tree does not configure"
    exit 1
fi

# Every file the default target links (programs, modules, shared libraries): the output of each
# command that is not a compile to an object file or an archive.
linked="$(ninja -C "$tree" -t commands all | grep -oE ' -o ("[^"]*"|[^ ]+)' | sed 's/^ -o //' \
          | grep -vE '\.o$' | sort -u)"
fuzzers="$(cut -f1 "$tree/fuzz_targets.txt" | sed 's|^|tests/fuzz/|' | sort -u)"

echo "linked by the default target:"
echo "$linked"
if [ -z "$fuzzers" ]; then
    echo "FAIL: no fuzz targets listed"
    exit 1
fi
if [ "$linked" != "$fuzzers" ]; then
    echo "FAIL: expected exactly the fuzz programs:"
    echo "$fuzzers"
    exit 1
fi
echo "ok: only the fuzz programs"
