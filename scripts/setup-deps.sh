#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (Debian 12, as root). Does nothing
# when they are all present.
set -euo pipefail

packages=(
    cmake make g++ pkg-config git ca-certificates
    juce-modules-source
    libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
    libxtst-dev   # the host tests' input through the X server
    libasound2-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev googletest
    xvfb xauth fonts-dejavu-core fonts-dejavu-extra   # the oblique faces the muted pad names use
    python3 lldb
    locales   # the locale sources the tests build a decimal-comma locale from
    clang-14 libclang-rt-14-dev llvm-14 lld   # lld: the linker of every tree
    ninja-build   # tests/build lists what a configured tree would build with ninja's tools
    patch   # applies the framework fixes of cmake/patches at configure time
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
