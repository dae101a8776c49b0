#!/bin/busybox sh
# /init of the emulated PC for the one-shot's cost: i2c-stub models a
# W83782D on an adapter of its own. In turn, ROUNDS times: korvex-cli (the
# package's, and the static test build) through that adapter and the floor of the same transfers on it; then, with
# w83781d bound to the chip, korvex-cli through the driver and lm-sensors'
# sensors. "KV WHAT run CPU_MS WALL_MS PEAK_KB STATUS MINFLT USER_MS SYS_MS" lines;
# then power off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /run && chmod 1777 /tmp
kv() { echo "KV $*"; }
timed_out() { kv timed_out "$*" >&2; }
. /wait.sh
rounds=$(sed -n 's/.*korvex_rounds=\([0-9]*\).*/\1/p' /proc/cmdline)
echo KORVEX-BEGIN
insmod /i2c-piix4.ko
insmod /i2c-dev.ko
insmod /i2c-stub.ko chip_addr=0x2d,0x48,0x49 bank_reg=0x4e bank_mask=0x87 bank_start=0x4f bank_end=0x5f
insmod /hwmon-vid.ko
stub=""
for a in /sys/bus/i2c/devices/i2c-*; do grep -q stub "$a/name" && stub=${a##*/i2c-}; done
kv stub "$stub"
chip=/sys/bus/i2c/devices/$stub-002d
. /stub_registers.sh
regs w83782d typical
measure() {  # WHAT PROGRAM ARGS...
  what=$1
  shift
  /rusage_run 1 "$@" | while read -r line; do kv "$what" "$line"; done
}
# Once each before the rounds: caches as they are after a first run.
/usr/bin/korvex-cli --bus=kernel --i2c-device=/dev/i2c-$stub > /dev/null 2>&1
/korvex-cli-static --bus=kernel --i2c-device=/dev/i2c-$stub > /dev/null 2>&1
/i2c_floor /dev/i2c-$stub > /dev/null 2>&1
kv floor_sum "$(/i2c_floor /dev/i2c-$stub 2>&1)"
# Where the package's program spends its start before main: the dynamic
# loader's own count (the copy here carries no file capability, so ld.so
# takes LD_DEBUG from it).
kv loader "$(LD_DEBUG=statistics /usr/bin/korvex-cli --bus=kernel --i2c-device=/dev/i2c-$stub 2>&1 >/dev/null |
  sed -n 's/^ *[0-9]*: *//p' | grep -E 'total startup time|time needed for relocation|number of relocations:|relocations from cache' |
  tr -s ' \t' ' ' | tr '\n' '|')"
i=0
while [ $i -lt "$rounds" ]; do
  measure adapter_korvex /usr/bin/korvex-cli --bus=kernel --i2c-device=/dev/i2c-$stub
  measure adapter_static /korvex-cli-static --bus=kernel --i2c-device=/dev/i2c-$stub
  measure adapter_floor /i2c_floor /dev/i2c-$stub
  i=$((i + 1))
done
insmod /w83781d.ko
wait_for "$wait_bound" "w83781d to bind the stub's chip" test -e "$chip/driver"
kv bound "$(cat $chip/name 2>/dev/null)"
kv sensors_says "$(/usr/bin/sensors 2>&1 | head -n 3 | tr '\n' '|')"
/usr/bin/korvex-cli --bus=hwmon --hwmon-device=$chip > /dev/null 2>&1
/korvex-cli-static --bus=hwmon --hwmon-device=$chip > /dev/null 2>&1
/usr/bin/sensors > /dev/null 2>&1
i=0
while [ $i -lt "$rounds" ]; do
  measure hwmon_korvex /usr/bin/korvex-cli --bus=hwmon --hwmon-device=$chip
  measure hwmon_static /korvex-cli-static --bus=hwmon --hwmon-device=$chip
  measure hwmon_sensors /usr/bin/sensors
  i=$((i + 1))
done
echo KORVEX-END
poweroff -f
