#!/bin/busybox sh
# /init of the emulated PC with lm-sensors' driver: i2c-stub models the
# monitor chip and its two temperature outputs on an adapter of its own, the
# kernel's w83781d binds to it as at boot, and for each chip kind and
# register set the console tool reads it twice: through the driver's
# attributes, and on the stub's /dev/i2c-N with the driver unloaded. Prints
# "KV key value" lines for the host to compare, and powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /run && chmod 1777 /tmp
kv() { echo "KV $*"; }
timed_out() { kv timed_out "$*" >&2; }
. /wait.sh
children() { cat /proc/$1/task/*/children 2>/dev/null | tr -s ' ' '\n' | head -n 1; }

echo KORVEX-BEGIN
# The controller's own driver first, as udev loads it: the walk finds the
# PIIX4 with its adapter; the stub comes after it.
insmod /i2c-piix4.ko
insmod /i2c-dev.ko
# Bit 7 of 0x4E is a bank of its own for 0x4F..0x5F, as on the chip: the
# vendor's high byte shows there.
insmod /i2c-stub.ko chip_addr=0x2d,0x48,0x49 bank_reg=0x4e bank_mask=0x87 bank_start=0x4f bank_end=0x5f
insmod /hwmon-vid.ko
stub=""
for a in /sys/bus/i2c/devices/i2c-*; do
  grep -q "stub" "$a/name" && stub=${a##*/i2c-}
done
kv stub_adapter "$stub"
chip=/sys/bus/i2c/devices/$stub-002d

. /stub_registers.sh

packet() { sed -n 's/.*"chip":\({[^}]*}\).*"packet":\({[^}]*}\).*/\1 \2/p'; }
for run in w83782d:typical w83782d:edges w83782d:zeros as99127f:typical as99127f:edges w83781d:typical w83783s:typical \
           w83782d:divisors w83783s:divisors w83781d:divisors as99127f:divisors; do
  kind=${run%:*}
  set=${run#*:}
  rmmod w83781d 2>/dev/null
  regs "$kind" "$set"
  limits "$kind" "$set"
  # Korvex's own readout of the same registers, on the stub's adapter.
  /korvex-cli --bus=kernel --i2c-device=/dev/i2c-$stub --json > /tmp/own.json 2>/tmp/own.err
  kv own "$kind $set $(packet < /tmp/own.json)"
  kv own_json "$kind $set $(cat /tmp/own.json)"
  kv own_err "$kind $set $(tr '\n' '|' < /tmp/own.err)"
  # The driver detects the chip as it does at boot; its device is bound
  # once its name shows.
  insmod /w83781d.ko
  wait_for "$wait_bound" "w83781d to bind the $kind ($set)" test -e "$chip/driver"
  kv bound "$kind $set $(cat $chip/name 2>/dev/null) $(ls -d /sys/bus/i2c/devices/$stub-004* 2>/dev/null | tr '\n' ' ')"
  /korvex-cli --bus=hwmon --hwmon-device=$chip --json > /tmp/hwmon.json 2> /tmp/hwmon.err
  kv hwmon_status "$kind $set $?"
  kv hwmon "$kind $set $(packet < /tmp/hwmon.json)"
  kv hwmon_json "$kind $set $(cat /tmp/hwmon.json)"
  # The driver's limits and alarms, attribute=value.
  kv driver_limits "$kind $set $(cd $chip && for a in in*_min in*_max fan*_min temp*_max temp*_max_hyst *_alarm; do
    [ -f "$a" ] && printf '%s=%s ' "$a" "$(cat "$a")"; done)"
  kv driver_fans "$kind $set $(cat $chip/fan1_input $chip/fan2_input $chip/fan3_input 2>/dev/null | tr '\n' ' ')"
  kv hwmon_err "$kind $set $(tr '\n' '|' < /tmp/hwmon.err)"
done

# The window of a user in no group, offscreen: its helper reads the driver
# with no privilege at all, and the window shows the driver's readings.
rmmod w83781d
regs w83782d typical
insmod /w83781d.ko
wait_for "$wait_bound" "w83781d to bind the chip for the window" test -e "$chip/driver"
if [ -x /usr/bin/korvex-monitor ]; then
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/xdg XDG_CACHE_HOME=/tmp/xdg HOME=/tmp
  mkdir -p /tmp/xdg /tmp/wl && chmod 700 /tmp/xdg && chown 1000 /tmp/xdg /tmp/wl
  /drop_to_user 1000 /usr/bin/korvex-monitor --hwmon-device=$chip --lock-dir=/tmp/wl --startup-time > /dev/null 2> /tmp/window.err &
  pid=$!
  wait_for "$wait_bound" "the window's first readout" lines_or_ended /tmp/window.err "first readout shown" 1 $pid
  helper=$(children $pid)
  kv window_helper_caps "$(grep '^Cap' /proc/$helper/status 2>/dev/null | tr '\t\n' '  ')"
  kv window_helper_uid "$(grep '^Uid' /proc/$helper/status 2>/dev/null | tr '\t\n' '  ')"
  stop $pid "the window"
  kv window_status $?
  while read -r line; do kv window_err "$line"; done < /tmp/window.err
fi
echo KORVEX-END
poweroff -f
