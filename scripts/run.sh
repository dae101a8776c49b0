#!/usr/bin/env bash
# Builds the monitor and runs it on the simulated PC. Extra arguments go to the
# program (for example --simulate=piix4, or --json).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${build_packages[@]}"

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" >/dev/null

args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--simulate)
exec build-run/korvex-cli "${args[@]}"
