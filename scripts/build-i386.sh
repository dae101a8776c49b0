#!/usr/bin/env bash
# Builds the i386 Debian package on an amd64 Debian 12 machine with Debian's
# multiarch cross toolchain: korvex-monitor_VERSION_i386.deb in BUILD_DIR.
#
# Usage: build-i386.sh [BUILD_DIR [CMAKE_OPTION...]]   (BUILD_DIR: build-deb-i386)
# It adds the i386 architecture to dpkg and installs what is missing: the
# cross compiler and the i386 -dev packages beside the amd64 ones, which stay
# as they are; programs of the build run through qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
build=${1:-build-deb-i386}
shift || true
bash scripts/deps.sh "${i386_build_packages[@]}"
bash scripts/binfmt-i386.sh
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && rm -f korvex-monitor_*.deb && cpack >/dev/null)
ls "$build"/korvex-monitor_*_i386.deb
