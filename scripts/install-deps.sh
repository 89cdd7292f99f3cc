#!/usr/bin/env bash
# Installs what building, testing and running Quillet needs on Debian 12, if anything is missing.
set -euo pipefail

packages=(
    build-essential cmake git pkg-config
    qt6-base-dev libgl-dev libxkbcommon-dev libpng-dev
    qt6-l10n-tools qt6-translations-l10n
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 clang-format-14 libclang-rt-14-dev
    fonts-wqy-microhei fonts-arphic-uming
    xvfb xauth imagemagick
    ansible-core python3-voluptuous python3-pycodestyle
)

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
