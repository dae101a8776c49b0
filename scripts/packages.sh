# The Debian packages each command needs; sourced by run.sh and test.sh.
# shellcheck disable=SC2034
build_packages=(cmake make g++ pkg-config nlohmann-json3-dev libcli11-dev qt6-base-dev fonts-wine libi2c-dev)
# The emulated-PC tests boot the machine's own Debian kernel under QEMU, with
# busybox as their /init, i2c-tools' i2cget and strace as witnesses; the
# Prometheus test runs Debian's prometheus and node_exporter, queried with curl
# and jq; the package is built by CPack (dpkg-dev, file), checked with lintian,
# man and bash-completion (typed in tmux), and given its capability with
# libcap2-bin; its service is checked by systemd's own systemd-analyze, its
# maintainer scripts in an amd64 tree made by mmdebstrap; the window's
# dialogs, which only a screen shows, on an X server of the test's own (Xvfb).
test_packages=("${build_packages[@]}" libgtest-dev libbenchmark-dev
               qemu-system-x86 linux-image-amd64 busybox-static i2c-tools strace cpio
               locales clang libclang-rt-14-dev
               prometheus prometheus-node-exporter curl jq
               lintian man-db libcap2-bin dpkg-dev file bash-completion tmux systemd mmdebstrap xvfb)
# The i386 build (scripts/build-i386.sh): Debian's cross compiler, the i386
# -dev packages (Qt 5 there: Debian's i386 Qt 6 needs SSE2), qemu-user to run
# its programs, and for its tests an i386 Debian tree made by mmdebstrap.
i386_build_packages=(cmake make g++-i686-linux-gnu pkg-config nlohmann-json3-dev libcli11-dev qtbase5-dev:i386
                     libi2c-dev:i386 qemu-user-static dpkg-dev file)
i386_test_packages=("${i386_build_packages[@]}" libgtest-dev:i386 mmdebstrap arch-test qemu-system-x86
                    lintian)
