#!/usr/bin/env bash
# One readout, one process, in an emulated PC (QEMU's PC under software
# emulation, this machine's Debian kernel): the korvex-cli the package
# installs (dynamic, position-independent, its libraries where Debian puts
# them) through the kernel's adapter beside the floor of its transfers (a
# static C program making the same 82 on the same adapter), and through
# lm-sensors' w83781d beside `sensors`, in turn; prints each one's median
# CPU, wall time and peak resident memory and the ratios. The static build
# the emulated-PC tests run (tests/korvex-cli-static, which no package
# ships) is measured beside it, said as what it is. lm-sensors is unpacked
# for the emulated PC only (apt-get download): nothing is installed here.
# The guest boots with norandmaps: under software emulation a library placed
# at a new address at each run is translated anew at each run, which no
# real CPU does; that cost (about six times the program's own, and four
# times sensors') would hide what the programs themselves spend.
# Usage: bench/one_shot_pc.sh BUILD_DIR PACKAGE.deb [ROUNDS]
set -euo pipefail
build=$1
deb=${2:-}
rounds=${3:-15}
[ -f "$deb" ] || { echo "one_shot_pc.sh: give the package to measure (build it: bash scripts/test.sh package, or README's Install)"; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$kernel" ] || { echo "no kernel in /boot: install linux-image-amd64"; exit 1; }
release=${kernel##*/vmlinuz-}
mods=/lib/modules/$release/kernel/drivers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run"
cp /bin/busybox "$root/bin/busybox"
install -m 0755 "$here/one_shot/init.sh" "$root/init"
cp "$here/../tests/qemu/stub_registers.sh" "$here/../tests/wait.sh" "$root/"
cp /usr/sbin/i2cset "$root/i2cset" 2>/dev/null || { echo "no i2cset: install i2c-tools"; exit 1; }
for lib in $(ldd /usr/sbin/i2cset | grep -o '/[^ ]*'); do mkdir -p "$(dirname "$root$lib")"; cp -L "$lib" "$root$lib"; done
cp "$build/tests/korvex-cli-static" "$root/korvex-cli-static"
# The package's korvex-cli and the libraries it loads, at their paths.
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/bin/korvex-cli
install -D -m 0755 "$work/usr/bin/korvex-cli" "$root/usr/bin/korvex-cli"
for lib in $(ldd "$root/usr/bin/korvex-cli" | grep -o '/[^ ]*'); do mkdir -p "$(dirname "$root$lib")"; cp -L "$lib" "$root$lib"; done
cp "$build/bench/korvex-i2c-floor" "$root/i2c_floor"
cp "$build/bench/korvex-rusage-run" "$root/rusage_run"
for m in i2c/busses/i2c-piix4 i2c/i2c-dev i2c/i2c-stub hwmon/hwmon-vid hwmon/w83781d; do cp "$mods/$m.ko" "$root/"; done
# lm-sensors' sensors with its library and configuration, from Debian's packages.
(cd "$work" && apt-get download lm-sensors libsensors5 libsensors-config > /dev/null 2>&1) ||
  { echo "apt-get download lm-sensors libsensors5 libsensors-config failed (is the network there?)"; exit 1; }
for d in "$work"/*.deb; do dpkg-deb -x "$d" "$root"; done
for lib in $(ldd "$root/usr/bin/sensors" 2>/dev/null | grep -o '/[^ ]*' | grep -v libsensors); do
  mkdir -p "$(dirname "$root$lib")"
  cp -L "$lib" "$root$lib"
done
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initrd.cpio"
timeout 1800 qemu-system-x86_64 -M pc -accel tcg -m 512M -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$kernel" -initrd "$work/initrd.cpio" \
  -append "console=ttyS0 quiet panic=-1 no_timer_check norandmaps rdinit=/init korvex_rounds=$rounds" < /dev/null 2>&1 |
  tr -d '\r' > "$work/console.txt" || true
grep -q KORVEX-END "$work/console.txt" || { echo "the emulated PC did not run to its end:"; tail -n 30 "$work/console.txt"; exit 1; }
kv() { sed -n "s/^KV $1 //p" "$work/console.txt"; }
[ -z "$(kv timed_out)" ] || { kv timed_out; exit 1; }
echo "figure: w83781d bound as $(kv bound); sensors says: $(kv sensors_says)"
# median WHAT COLUMN: of the runs that ended with status 0.
median() { kv "$1" | awk -v c="$2" '$5 == 0 { print $c }' | sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
runs() { kv "$1" | awk '$5 == 0' | wc -l; }
pair() {  # OURS THEIRS LABEL
  local c w m
  for what in "$1" "$2"; do
    [ "$(runs "$what")" -gt 0 ] || { echo "no run of $what ended well: $(kv "$what" | head -n 3 | tr '\n' '|')"; exit 1; }
  done
  c=$(awk -v a="$(median "$1" 2)" -v b="$(median "$2" 2)" 'BEGIN { printf "%.2f", a / b }')
  w=$(awk -v a="$(median "$1" 3)" -v b="$(median "$2" 3)" 'BEGIN { printf "%.2f", a / b }')
  m=$(awk -v a="$(median "$1" 4)" -v b="$(median "$2" 4)" 'BEGIN { printf "%.2f", a / b }')
  printf 'figure: %s, medians of %s runs each: CPU %s ms beside %s ms (%sx), wall %s ms beside %s ms (%sx), peak RSS %s kB beside %s kB (%sx), minor page faults %s beside %s\n' \
    "$3" "$(runs "$1")" "$(median "$1" 2)" "$(median "$2" 2)" "$c" "$(median "$1" 3)" "$(median "$2" 3)" "$w" \
    "$(median "$1" 4)" "$(median "$2" 4)" "$m" "$(median "$1" 6)" "$(median "$2" 6)"
}
echo "figure: the program measured: $(file -b "$root/usr/bin/korvex-cli" | cut -d, -f1-2) from $(basename "$deb")"
echo "figure: its dynamic loader, before main (LD_DEBUG=statistics): $(kv loader)"
pair adapter_korvex adapter_floor "one readout through the kernel's adapter: the package's korvex-cli --bus=kernel beside the floor of its 82 transfers"
pair hwmon_korvex hwmon_sensors "one readout through w83781d: the package's korvex-cli --bus=hwmon beside sensors"
pair adapter_static adapter_floor "the same through the adapter with the static test build (no package ships it)"
pair hwmon_static hwmon_sensors "the same through w83781d with the static test build (no package ships it)"
