#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Quillet needs on Debian 12, if anything is missing.
#   scripts/install-deps.sh          everything: building, testing, fuzzing, packaging
#   scripts/install-deps.sh demo     only what building and running the tool and the emulator need
set -euo pipefail

# scripts/run-demo: the tool and the emulator, built and run.
demo_packages=(
    build-essential cmake pkg-config
    qt6-base-dev libgl-dev libxkbcommon-dev libzstd-dev
    qt6-l10n-tools qt6-translations-l10n
    fonts-wqy-microhei fonts-arphic-uming
)

# scripts/run-tests and CI besides: tests, benchmarks, fuzzers, formatting, the package check.
test_packages=(
    git python3
    libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev libpng-dev
    clang-14 clang-format-14 libclang-rt-14-dev
    xvfb xauth imagemagick
    help2man lintian appstream desktop-file-utils
    ansible-core python3-voluptuous python3-pycodestyle python3-venv
    python3 python3-jsonschema
)

case "${1:-all}" in
    demo) packages=("${demo_packages[@]}") ;;
    all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: scripts/install-deps.sh [demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
