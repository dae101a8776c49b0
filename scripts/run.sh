#!/usr/bin/env bash
# Builds the monitor and runs it on the simulated PC: the window where there
# is a display, the console readout where there is none. Extra arguments go to
# the program (for example --simulate=piix4-as99127f).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${build_packages[@]}"

echo "Building the monitor in build-run (a few minutes the first time on a slow machine) ..." >&2
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
# One line per step, so that a long first build shows it is under way, and
# what a failed one says.
set +e
cmake --build build-run -j"$(nproc)" 2>&1 | grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)|error|Error' >&2
built=${PIPESTATUS[0]}
set -e
[ "$built" = 0 ] || { echo "run.sh: the build failed (above); cmake --build build-run shows all of it" >&2; exit 1; }

args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--simulate)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-run/korvex-monitor "${args[@]}"
fi
echo "No display here (DISPLAY is not set): the console readout instead of the window." >&2
exec build-run/korvex-cli "${args[@]}"
