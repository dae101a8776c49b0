#!/usr/bin/env bash
# The i386 package where it belongs: a fresh i386 Debian 12 tree, made by
# mmdebstrap from this machine's apt sources and run through qemu-user, where
# apt installs the package with what it depends on and both programs run on
# the simulated PC. The tree is left in ROOT_DIR for the emulated 32-bit PCs,
# with Debian's 686 kernel unpacked into it and the witnesses they use
# (busybox-static, i2c-tools, strace).
#
# Usage: check_i386_root.sh PACKAGE.deb ROOT_DIR
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
deb=$1
root=$2
source "$(dirname "$0")/../check.sh"
elapsed() { echo $(( $(date +%s) - $1 )); }
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making an i386 tree and chrooting into it needs root (CI runs as root)"
  exit 77  # a skip, not a pass: the stage says what it skipped
fi

rm -rf "$root"
log=$root.mmdebstrap.log
echo "figure: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
lintian --tag-display-limit 0 "$deb" > "$root.lintian.txt" 2>&1
errors=$(grep -cE '^[EW]: ' "$root.lintian.txt" || true)
[ "$errors" = 0 ]; check "lintian: no errors or warnings" $? "$(tr '\n' '|' < "$root.lintian.txt")"
sed 's/^/lintian: /' "$root.lintian.txt"
t=$(date +%s)
make_tree "$root" "$log" --arch=i386 --variant=apt --mode=root --include=busybox-static,i2c-tools,strace --skip=cleanup/apt/lists
check "mmdebstrap made an i386 Debian 12 tree" $? "$(tail -n 5 "$log" | tr '\n' '|')"
echo "figure: the i386 tree took $(elapsed "$t") s"

# Debian's 686 kernel, unpacked beside it (the emulated PCs boot it; it is
# not installed, so no initramfs is made under qemu-user).
t=$(date +%s)
image=$(apt-cache depends linux-image-686:i386 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
# Unpacked aside and copied in: dpkg-deb -x would put a directory in place of
# the tree's /lib link to usr/lib.
kernel=$root.kernel
rm -rf "$kernel" && mkdir -p "$kernel"
(cd "$kernel" && apt-get download -q "${image%:i386}:i386" > /dev/null 2>&1 && dpkg-deb -x linux-image-*.deb unpacked &&
 cp -a unpacked/boot/. "$root/boot/" && cp -a unpacked/lib/modules "$root/usr/lib/")
rm -rf "$kernel"
[ -n "$(ls "$root"/boot/vmlinuz-*-686 2>/dev/null)" ]; check "Debian's 686 kernel is unpacked ($image)" $? "$(ls "$root/boot")"
echo "figure: the kernel took $(elapsed "$t") s"

t=$(date +%s)
cp "$deb" "$root/tmp/"
name=$(basename "$deb")
# What it depends on, and the fonts it recommends; Qt's own recommendations
# (Mesa's drivers with LLVM among them) are not needed offscreen and would
# cost minutes under qemu-user.
install_out=$(chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
              "/tmp/$name" fonts-wine 2>&1); status=$?
[ $status = 0 ]; check "apt installs $name with what it depends on" $? "$(tail -n 20 <<<"$install_out")"
echo "figure: apt install took $(elapsed "$t") s, $(grep -c '^Setting up' <<<"$install_out") packages set up"
grep -q "gave /usr/bin/korvex-cli the capabilities cap_sys_rawio and cap_sys_admin" <<<"$install_out"
check "its postinst gives the helper its capability" $? "$(grep korvex <<<"$install_out")"
arch=$(chroot "$root" dpkg --print-architecture)
[ "$arch" = i386 ]; check "the tree is i386" $? "$arch"

chroot "$root" getent passwd korvex >/dev/null; check "...and makes the service's user korvex" $? "$(grep -i 'korvex\|adduser' <<<"$install_out")"
out=$(chroot "$root" sh -c 'cd / && korvex-cli --simulate' 2>&1); status=$?
[ $status = 0 ] && grep -qx "VCOREA : 1.74" <<<"$out"; check "korvex-cli --simulate prints its readout" $? "status $status: $out"
json=$(chroot "$root" korvex-cli --simulate=piix4-as99127f --json 2>&1)
grep -q '"ChipName":"AS99127F"' <<<"$json"; check "korvex-cli --json on the AS99127F preset" $? "$json"
err=$(chroot "$root" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp \
      korvex-monitor --simulate --startup-time --quit-after=8000 2>&1 >/dev/null); status=$?
[ $status = 0 ] && grep -q "first readout shown after [0-9]* ms (VCOREA 1.74)" <<<"$err"
check "korvex-monitor --simulate shows its first readout and closes" $? "status $status: $err"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
