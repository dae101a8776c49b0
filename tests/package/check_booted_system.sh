#!/usr/bin/env bash
# The package on a booted Debian 12 system, as a user meets it: a root made
# by mmdebstrap with systemd and udev (kept in WORK for later runs), booted
# with this machine's Debian kernel and initramfs in an emulated PC whose
# SMBus has devices at 0x2D, 0x48 and 0x49. In the guest udev loads the
# controller's driver by itself, apt installs the package from the file, and
# a user in no group reads the chip with the console tool and the window;
# booted again, the same, and then through lm-sensors' w83781d.
#
# Usage: check_booted_system.sh PACKAGE.deb SOURCE_DIR WORK
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
deb=$1
src=$2
work=$3
source "$(dirname "$0")/../check.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making a root and its image needs root (CI runs as root)"
  exit 77  # a skip, not a pass: the stage says what it skipped
fi
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
release=${kernel##*/vmlinuz-}
initrd=/boot/initrd.img-$release
[ -n "$kernel" ] && [ -f "$initrd" ] || { echo "FAILED: no Debian kernel and initramfs in /boot: install linux-image-amd64"; exit 1; }
mkdir -p "$work"
tree=$work/tree
t=$(date +%s)
# The package's own dependencies, from its control file, and what a desktop
# install has beside them: systemd and udev, and the recommended fonts.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/ //g')
if [ ! -x "$tree/usr/bin/systemctl" ] || [ "$(cat "$tree.depends" 2>/dev/null)" != "$depends" ]; then
  rm -rf "$tree"
  make_tree "$tree" "$tree.log" --variant=minbase --mode=root --include="systemd-sysv,udev,kmod,fonts-wine,$depends"
  check "mmdebstrap made a Debian 12 root with systemd and udev" $? "$(tail -n 5 "$tree.log" | tr '\n' '|')"
  echo "$depends" > "$tree.depends"
fi
echo "figure: the root took $(( $(date +%s) - t )) s"

# This kernel's i2c and hwmon modules, for udev and modprobe in the guest
# (the initramfs brings what mounts the root).
t=$(date +%s)
rm -rf "$tree/usr/lib/modules"
mkdir -p "$tree/usr/lib/modules/$release/kernel/drivers"
cp -a /lib/modules/"$release"/kernel/drivers/{i2c,hwmon} "$tree/usr/lib/modules/$release/kernel/drivers/"
cp -a /lib/modules/"$release"/modules.{order,builtin,builtin.modinfo} "$tree/usr/lib/modules/$release/"
depmod -b "$tree" "$release"
# The proof, run once at each boot; the package and its stub registers.
install -m 0755 "$src/tests/booted/korvex-proof" "$tree/usr/local/sbin/korvex-proof"
install -D -m 0644 "$src/tests/qemu/stub_registers.sh" "$tree/usr/local/share/korvex-proof/stub_registers.sh"
install -m 0644 "$src/tests/wait.sh" "$tree/usr/local/share/korvex-proof/wait.sh"
install -m 0644 "$src/tests/booted/korvex-proof.service" "$tree/etc/systemd/system/"
mkdir -p "$tree/etc/systemd/system/multi-user.target.wants"
ln -sf ../korvex-proof.service "$tree/etc/systemd/system/multi-user.target.wants/korvex-proof.service"
# No login prompt on the serial console: its getty would hang up the
# console under the proof's lines.
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"
cp "$deb" "$tree/root/korvex-monitor.deb"
rm -rf "$tree/var/lib/korvex-proof"
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" > "$tree/etc/fstab"
echo korvex-guest > "$tree/etc/hostname"
image=$work/root.img
rm -f "$image"
truncate -s 4G "$image"
mkfs.ext4 -q -F -L root -d "$tree" "$image"
check "an ext4 image of it" $? "mkfs.ext4 -d failed"
echo "figure: the image took $(( $(date +%s) - t )) s"

boot() {  # N: one boot of the image; its console in $work/console-N.txt
  local start end
  start=$(date +%s.%N)
  timeout 900 qemu-system-x86_64 -M pc -accel tcg -m 1024M -nographic -no-reboot -nodefaults -serial stdio \
    -device i2c-ddc,address=0x2d -device i2c-ddc,address=0x48 -device i2c-ddc,address=0x49 \
    -drive "file=$image,format=raw,if=virtio" -kernel "$kernel" -initrd "$initrd" \
    -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 no_timer_check" < /dev/null 2>&1 | tr -d '\r' > "$work/console-$1.txt"
  end=$(date +%s.%N)
  echo "figure: boot $1 of the installed system took $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"
}
kv() { sed -n "s/^KV $2 //p" "$work/console-$1.txt"; }
field() { grep -o "\"$2\":\"[^\"]*\"" <<<"$1" | cut -d'"' -f4; }
volts() { awk -v r=$(( $1 )) 'BEGIN { printf "%.2f", r * 0.016 }'; }

for n in 1 2; do
  boot $n
  [ "$(kv $n stage_end)" = $n ]; check "boot $n: the proof ran to its end" $? "see $work/console-$n.txt"
  while read -r line; do check "boot $n: $line" 1 "its event never came"; done < <(kv $n timed_out)
  [ "$(kv $n udev_driver)" = piix4_smbus ]; check "boot $n: udev bound i2c-piix4 to the PIIX4 by itself" $? "$(kv $n udev_driver)"
  if [ $n = 1 ]; then
    [ -z "$(kv 1 nodes_before)" ]; check "boot 1: before the package, no /dev/i2c-N (nothing loads i2c-dev)" $? "$(kv 1 nodes_before)"
    [ "$(kv 1 apt_status)" = 0 ]; check "boot 1: apt installed the package from its file, offline" $? "$(kv 1 apt_said)"
    [ "$(kv 1 service_enabled)" = 0 ]; check "boot 1: the administrator enabled korvex-textfile.service" $? "$(kv 1 service_enabled)"
  else
    [ "$(kv 2 modules)" = "i2c_dev i2c_piix4 " ]; check "boot 2: i2c-dev loaded at boot, by the package's modules-load.d entry" $? "$(kv 2 modules)"
    [ "$(kv 2 service_boot)" = active ]; check "boot 2: the enabled service runs after the boot" $? "$(kv 2 service_boot)"
    said=$(kv 2 service_said)
    [ "$(kv 2 service_restarts)" -ge 1 ] 2>/dev/null && [ "$(kv 2 service_active)" = active ] &&
      [[ "$said" == *"piix4_smbus has taken the SMBus controller"* ]] && [[ "$(kv 2 service_prom)" == *"korvex_readout_success 1"* ]]
    check "boot 2: i2c-piix4 bound while the service read the ports: it started again and reads on through the adapter" $? \
      "restarts $(kv 2 service_restarts), $(kv 2 service_active); said: $said; on the ports: $(kv 2 service_ports); metrics: $(kv 2 service_prom)"
    read -r before after <<<"$(kv 2 unbind_restarts)"
    [ "$(kv 2 unbind_status)" = 0 ] && [[ "$(kv 2 unbind_said)" == *"adapter /dev/i2c-"*" has gone"* ]] &&
      [ "${after:-0}" -gt "${before:-0}" ] && [[ "$(kv 2 unbind_prom)" == *"korvex_readout_success 1"* ]]
    check "boot 2: an unbind of i2c-piix4 while the service held its adapter ended; the service let go, said so, started again and reads the ports" $? \
      "unbind: $(kv 2 unbind_status); restarts $(kv 2 unbind_restarts); said: $(kv 2 unbind_said); metrics: $(kv 2 unbind_prom)"
    lock_said=$(kv 2 lock_said)
    [ "$(kv 2 lock_held_state)" = "active 0" ] && [ "$(kv 2 lock_restarts)" = 0 ] &&
      [[ "$lock_said" == *"readouts wait until it is free"* ]] && [[ "$lock_said" == *"the SMBus lock is free again"* ]]
    check "boot 2: a user held the SMBus lock at the service's start: it waited without a restart, said so, and read once it was free" $? \
      "while held: $(kv 2 lock_held_state); restarts $(kv 2 lock_restarts); said: $lock_said"
    [[ "$(kv 2 hand_starts)" == "7 "* ]]; check "boot 2: seven starts by hand in a row, none refused" $? "$(kv 2 hand_starts)"
  fi
  bus=$(kv $n bus)
  [ "$(kv $n node)" = "i2c 660" ]; check "boot $n: /dev/i2c-$bus is group i2c, 0660 (i2c-tools' rule)" $? "$(kv $n node)"
  [[ "$(kv $n tester)" != *"(i2c)"* ]]; check "boot $n: the user is in no group but its own" $? "$(kv $n tester)"
  [[ "$(kv $n cli_mode)" == "root i2c 2755 /usr/bin/korvex-cli cap_sys_rawio,cap_sys_admin=ep" ]]
  check "boot $n: korvex-cli is set-group-id i2c with its two capabilities" $? "$(kv $n cli_mode)"
  json=$(kv $n user_json)
  [ "$(kv $n user_status)" = 0 ]; check "boot $n: the user's korvex-cli --json read the chip (status 0)" $? "status $(kv $n user_status): $(kv $n user_err)"
  ok=0
  for pair in Volt1:0x20 Volt2:0x21 Volt3:0x22; do
    f=${pair%:*}
    raw=$(kv $n i2cget | sed -n "s/^${pair#*:} //p")
    [ -n "$raw" ] && [ "$(field "$json" "$f")" = "$(volts "$raw")" ] || ok=1
  done
  check "boot $n: its VCOREA, VINR0 and +3.3V are what i2cget as root reads through the same adapter" $ok "$json; i2cget: $(kv $n i2cget | tr '\n' ' ')"
  [[ "$(kv $n user_i2cget)" != 0* ]]; check "boot $n: ...while that user's own i2cget is refused" $? "$(kv $n user_i2cget)"
  [[ "$(kv $n window)" == "0 "*"first readout shown"* ]]; check "boot $n: the user's window showed its first readout" $? "$(kv $n window)"
done

own=$(kv 2 stub_own)
hwmon=$(kv 2 stub_hwmon)
[ "$(kv 2 stub_bound)" = w83782d ]; check "lm-sensors' way: w83781d detected the stub chip as a w83782d" $? "$(kv 2 stub_bound)"
ours=$(grep -o '"packet":{[^}]*}' <<<"$own")
theirs=$(grep -o '"packet":{[^}]*}' <<<"$hwmon")
[ -n "$ours" ] && [ "$ours" = "$theirs" ]
check "...and the user reads it through the driver with the texts of the register readout" $? "own: $own; driver: $hwmon"
[[ "$(kv 2 stub_window)" == "0 "*"(VCOREA 1.74)"* ]]; check "...and the user's window shows them" $? "$(kv 2 stub_window)"

echo "passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  for n in 1 2; do echo "--- console of boot $n ---"; tail -n 60 "$work/console-$n.txt" 2>/dev/null; done
  exit 1
fi
