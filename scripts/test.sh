#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (with the
# emulated-PC tests), the same code under AddressSanitizer and
# UndefinedBehaviorSanitizer, bounded runs of the two fuzzers (scenario files,
# helper requests), the Debian package, installed and removed again, and the
# i386 build: its package, its tests under qemu-user, apt in an i386 tree, and
# emulated Pentium II, III and 4 PCs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${test_packages[@]}"
jobs=$(nproc)

echo "== build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzers: scenario files and helper requests"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVEX_FUZZ=ON -DKORVEX_WINDOW=OFF -DKORVEX_TESTS=OFF \
  -DKORVEX_BENCH=OFF -DKORVEX_FUZZ_SECONDS="${KORVEX_FUZZ_SECONDS:-60}" >/dev/null
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs"

echo "== Debian package"
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
cmake --build build-deb -j"$jobs" --target korvex-cli korvex-monitor korvex_docs
(cd build-deb && rm -f korvex-monitor_*.deb && cpack >/dev/null)
bash tests/package/check_package.sh build-deb/korvex-monitor_*_amd64.deb .
bash tests/package/check_maintainer_scripts.sh . build-deb/maintainer-tree

echo "== i386: the package, its tests under qemu-user, an i386 tree, emulated 32-bit PCs"
bash scripts/deps.sh "${i386_test_packages[@]}"
# One i386 tree serves the package check and the emulated PCs of this run.
i386_root=$PWD/build-i386/debian-i386
bash scripts/build-i386.sh build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=ON -DKORVEX_I386_ROOT="$i386_root"
bash tests/package/check_i386_root.sh build-i386/korvex-monitor_*_i386.deb "$i386_root"
ctest --test-dir build-i386 --output-on-failure -j"$jobs"
