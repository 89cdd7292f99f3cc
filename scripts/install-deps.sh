#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Quillet needs on Debian 12, if anything is missing.
#   scripts/install-deps.sh          everything: building, testing, fuzzing, packaging
#   scripts/install-deps.sh demo     only what building and running the tool and the emulator need
#   scripts/install-deps.sh package  only what building and checking the Debian package needs
set -euo pipefail

# Building the programs.
build_packages=(
    build-essential cmake pkg-config
    qt6-base-dev libgl-dev libxkbcommon-dev libzstd-dev
    qt6-l10n-tools
)

# scripts/run-demo: the tool and the emulator, built and run.
demo_packages=("${build_packages[@]}" qt6-translations-l10n fonts-wqy-microhei fonts-arphic-uming)

# quillet-exporter, built in the full tree and the package only; Qt HTTP Server's CMake files
# need WebSockets.
exporter_packages=(prometheus-cpp-dev qt6-httpserver-dev qt6-websockets-dev)

# scripts/build-deb: the programs built with Debian's flags, packed, and checked.
package_packages=("${build_packages[@]}" dpkg-dev help2man lintian appstream desktop-file-utils)

# scripts/run-tests and CI besides: tests, benchmarks, fuzzers, formatting, the package check.
test_packages=(
    git python3
    libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev libpng-dev
    clang-14 clang-format-14 libclang-rt-14-dev
    xvfb xauth imagemagick
    help2man lintian appstream desktop-file-utils
    ansible-core python3-voluptuous python3-pycodestyle python3-venv
    python3 python3-jsonschema bash-completion
    fonts-noto-cjk
    prometheus
    python3-serial socat
)

case "${1:-all}" in
    demo) packages=("${demo_packages[@]}") ;;
    package) packages=("${package_packages[@]}" "${exporter_packages[@]}") ;;
    all) packages=("${demo_packages[@]}" "${package_packages[@]}" "${exporter_packages[@]}"
         "${test_packages[@]}") ;;
    *) echo "usage: scripts/install-deps.sh [demo|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    [[ " ${missing[*]} " == *" $p "* ]] && continue  # named by two sets
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
