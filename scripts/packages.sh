# The Debian packages each command needs; sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(cmake make g++ pkg-config nlohmann-json3-dev qt6-base-dev fonts-wine libi2c-dev)
# The emulated-PC tests boot the machine's own Debian kernel under QEMU, with
# busybox as their /init, i2c-tools' i2cget and strace as witnesses; the
# Prometheus test runs Debian's prometheus and node_exporter, queried with curl
# and jq; the package is built by CPack (dpkg-dev, file), checked with lintian,
# man and bash-completion, and given its capability with libcap2-bin.
test_packages=("${build_packages[@]}" libgtest-dev libbenchmark-dev
               qemu-system-x86 linux-image-amd64 busybox-static i2c-tools strace cpio
               locales clang libclang-rt-14-dev
               prometheus prometheus-node-exporter curl jq
               lintian man-db libcap2-bin dpkg-dev file bash-completion)
