#!/usr/bin/env bash
# Builds the VST3 plug-in (Release) and installs it into ~/.vst3, where Linux VST3 hosts look.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"

build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_BUILD_TESTS=OFF -DTV_BUILD_BENCH=OFF
cmake --build "$build" --target TolvaneVintrey_VST3 -j "$(nproc)"

bundle="$build/plugin/TolvaneVintrey_artefacts/Release/VST3/Tolvane Vintrey.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Tolvane Vintrey.vst3"
cp -R "$bundle" "$dest/"
echo "Installed: $dest/Tolvane Vintrey.vst3"
