#!/usr/bin/env bash
# Builds and runs the tests, stage by stage. With no stage named it runs
# them all, in this order; `bash scripts/test.sh STAGE...` runs those alone,
# each with the build it needs; --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(tests sanitizers fuzz package i386)
describe() {
  case "$1" in
    tests) echo "the normal build and every test of it: unit, program, window, prometheus, docs, emulated_pc" ;;
    emulated_pc) echo "the normal build and its emulated PCs alone (ctest -L emulated_pc)" ;;
    sanitizers) echo "the same code under AddressSanitizer and UndefinedBehaviorSanitizer (no emulated PCs)" ;;
    fuzz) echo "bounded runs of the two fuzzers (scenario files, helper requests); KORVEX_FUZZ_SECONDS, 60 by default" ;;
    package) echo "the amd64 Debian package: lintian, install, service, man pages, completion, maintainer scripts, a booted Debian system" ;;
    i386) echo "the i386 build: its package in an i386 tree, its tests under qemu-user, emulated Pentium II, III and 4 PCs" ;;
    *) return 1 ;;
  esac
}
usage() {
  echo "Usage: bash scripts/test.sh [STAGE...]"
  echo "Runs every stage below in turn when none is named."
  echo
  for s in "${all_stages[@]}" emulated_pc; do printf '  %-12s %s\n' "$s" "$(describe "$s")"; done
  echo
  echo "One test of a build: ctest --test-dir build -R NAME; one label: ctest --test-dir build -L LABEL"
  echo "(labels: unit window prometheus docs emulated_pc fuzz i386 structure)."
}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for s in "${stages[@]}"; do
  case "$s" in
    -h|--help) usage; exit 0 ;;
  esac
  describe "$s" >/dev/null || { echo "test.sh: no stage '$s'; see --help" >&2; exit 2; }
done

source scripts/packages.sh
bash scripts/deps.sh "${test_packages[@]}"
jobs=$(nproc)

# A shell check's status: 0 passed, 77 skipped (what it needs is not here),
# anything else failed. Skips are said again in the run's last lines, so a
# stage that skipped its checks never reads as one that passed them.
skipped=()
run_check() {  # NAME SCRIPT ARGS...
  local name=$1 status=0
  shift
  bash "$@" || status=$?
  case $status in
    0) ;;
    77) skipped+=("$name") ;;
    *) echo "test.sh: $name failed (status $status)" >&2; exit "$status" ;;
  esac
}

normal_build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$jobs"
}

for stage in "${stages[@]}"; do
  start=$(date +%s)
  case "$stage" in
    tests)
      echo "== build and tests"
      normal_build
      ctest --test-dir build --output-on-failure -j"$jobs"
      ;;
    emulated_pc)
      echo "== the emulated PCs"
      normal_build
      ctest --test-dir build --output-on-failure -j"$jobs" -L emulated_pc
      ;;
    sanitizers)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
      cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF >/dev/null
      cmake --build build-asan -j"$jobs"
      ctest --test-dir build-asan --output-on-failure -j"$jobs"
      ;;
    fuzz)
      echo "== fuzzers: scenario files and helper requests"
      CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKORVEX_FUZZ=ON -DKORVEX_WINDOW=OFF -DKORVEX_TESTS=OFF \
        -DKORVEX_BENCH=OFF -DKORVEX_FUZZ_SECONDS="${KORVEX_FUZZ_SECONDS:-60}" >/dev/null
      cmake --build build-fuzz -j"$jobs"
      ctest --test-dir build-fuzz --output-on-failure -j"$jobs"
      ;;
    package)
      echo "== Debian package"
      cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
      cmake --build build-deb -j"$jobs" --target korvex-cli korvex-monitor korvex_docs
      (cd build-deb && rm -f korvex-monitor_*.deb && cpack >/dev/null)
      run_check "the package in a Debian tree" tests/package/check_package.sh build-deb/korvex-monitor_*_amd64.deb . build-deb/package-tree
      run_check "the maintainer scripts" tests/package/check_maintainer_scripts.sh . build-deb/maintainer-tree
      run_check "the booted Debian system" tests/package/check_booted_system.sh build-deb/korvex-monitor_*_amd64.deb . build-deb/booted
      ;;
    i386)
      echo "== i386: the package, its tests under qemu-user, an i386 tree, emulated 32-bit PCs"
      bash scripts/deps.sh "${i386_test_packages[@]}"
      # One i386 tree serves the package check and the emulated PCs of this run.
      i386_root=$PWD/build-i386/debian-i386
      bash scripts/build-i386.sh build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=ON -DKORVEX_I386_ROOT="$i386_root"
      run_check "the i386 package in an i386 tree" tests/package/check_i386_root.sh build-i386/korvex-monitor_*_i386.deb "$i386_root"
      ctest --test-dir build-i386 --output-on-failure -j"$jobs"
      ;;
  esac
  echo "== stage $stage took $(( $(date +%s) - start )) s"
done
if [ ${#skipped[@]} -gt 0 ]; then
  echo "== skipped, not passed: $(IFS=';'; echo "${skipped[*]}" | sed 's/;/; /g')"
fi
