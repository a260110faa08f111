#!/usr/bin/env bash
# Configures the tree with Debian's clang and builds the engine library (with the JUCE modules it
# stands on) and its link check, in build-clang. Not part of CI; the README records the last result.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
if ! command -v clang++ > /dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends clang
fi

build="$root/build-clang"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_BUILD_TESTS=OFF -DTV_BUILD_BENCH=OFF
cmake --build "$build" --target tv_engine tv_engine_link_check -j "${TV_JOBS:-$(nproc)}" 2>&1 | tee "$build/engine-build.log"
clang++ --version | head -n 1
echo "warnings in the engine's own code: $(grep -c 'engine/.*warning:' "$build/engine-build.log" || true)"
