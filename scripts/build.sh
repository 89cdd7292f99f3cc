#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds one preset: default (debug), release or sanitize.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
