#!/usr/bin/env bash
# Builds the monitor and runs it on the simulated PC: the window where there
# is a display, the console readout where there is none. Extra arguments go to
# the program (for example --simulate=piix4-as99127f).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${build_packages[@]}"

cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" >/dev/null

args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--simulate)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-run/korvex-monitor "${args[@]}"
fi
echo "No display here (DISPLAY is not set): the console readout instead of the window." >&2
exec build-run/korvex-cli "${args[@]}"
