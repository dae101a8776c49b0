# The Debian packages each command needs; sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(cmake make g++ pkg-config nlohmann-json3-dev)
test_packages=("${build_packages[@]}" libgtest-dev libbenchmark-dev)
