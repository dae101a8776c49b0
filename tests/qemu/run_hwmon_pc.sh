#!/usr/bin/env bash
# Boots this machine's Debian kernel in an emulated PC where lm-sensors'
# w83781d drives an i2c-stub model of the monitor chip, and checks that the
# console tool's texts through the driver's attributes are the texts of its
# own register readout of the same registers, chip kind by chip kind, and
# that the window shows them with a helper that holds no privilege.
# Usage: run_hwmon_pc.sh BUILD_DIR SOURCE_DIR
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$kernel" ] || { echo "no kernel in /boot: install linux-image-amd64"; exit 1; }
release=${kernel##*/vmlinuz-}
mods=/lib/modules/$release/kernel/drivers
command -v qemu-system-x86_64 >/dev/null || { echo "no qemu-system-x86_64: install qemu-system-x86"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run"
bring() {  # PATH [DEST]: a program with its libraries
  local dest=${2:-$1}
  mkdir -p "$(dirname "$root$dest")"
  cp -L "$1" "$root$dest"
  for lib in $(ldd "$1" | grep -o '/[^ ]*'); do
    mkdir -p "$(dirname "$root$lib")"
    cp -L "$lib" "$root$lib"
  done
}
cp /bin/busybox "$root/bin/busybox"
cp "$here/hwmon_init.sh" "$root/init"
cp "$here/stub_registers.sh" "$root/stub_registers.sh"
cp "$here/../wait.sh" "$root/wait.sh"
chmod +x "$root/init"
cp "$build/tests/korvex-cli-static" "$root/korvex-cli"
cp "$build/tests/drop_to_user" "$root/drop_to_user"
for m in i2c/busses/i2c-piix4 i2c/i2c-dev i2c/i2c-stub hwmon/hwmon-vid hwmon/w83781d; do cp "$mods/$m.ko" "$root/"; done
bring /usr/sbin/i2cset /i2cset
# The window, offscreen, and its helper beside it as the package installs them.
bring "$build/korvex-monitor" /usr/bin/korvex-monitor
bring "$build/korvex-cli" /usr/bin/korvex-cli
plugin=$(ls /usr/lib/*/qt6/plugins/platforms/libqoffscreen.so | head -n 1)
bring "$plugin"
mkdir -p "$root/etc" "$root/usr/share"
cp -a /etc/fonts "$root/etc/"
cp -a /usr/share/fonts /usr/share/fontconfig "$root/usr/share/"
[ -d /usr/share/wine/fonts ] && mkdir -p "$root/usr/share/wine" && cp -a /usr/share/wine/fonts "$root/usr/share/wine/"
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initrd.cpio"
echo "figure: initramfs $(du -k "$work/initrd.cpio" | cut -f1) KiB"

start=$(date +%s.%N)
timeout 900 qemu-system-x86_64 -M pc -accel tcg -m 768M -nographic -no-reboot -nodefaults -serial stdio \
  -kernel "$kernel" -initrd "$work/initrd.cpio" -append "console=ttyS0 quiet panic=-1 no_timer_check rdinit=/init" \
  < /dev/null > "$work/console.txt" 2>&1 || true
end=$(date +%s.%N)
console=$work/console.clean
tr -d '\r' < "$work/console.txt" > "$console"

source "$(dirname "$0")/../check.sh"
kv() { sed -n "s/^KV $1 //p" "$console"; }
field() { grep -o "\"$2\":\"[^\"]*\"" <<<"$1" | cut -d'"' -f4; }

grep -q KORVEX-END "$console"; check "the emulated PC ran to the end" $? "see the console below"
while read -r line; do check "$line" 1 "its event never came"; done < <(kv timed_out)
echo "figure: boot and run of the emulated PC took $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"
[ -n "$(kv stub_adapter)" ]; check "i2c-stub made its adapter" $? "no stub adapter"

# What each kind of chip has no attribute for: "n.p." through the driver.
absent_for() {
  case "$1" in
    w83781d) echo "VBat V5SB" ;;
    w83783s) echo "Volt2 VBat V5SB Temp3 Temp5" ;;
    *) echo "" ;;
  esac
}
fields="Volt1 Volt2 Volt3 Volt4 Volt5 Volt6 Volt7 VBat V5SB Temp1 Temp2 Temp3 Temp4 Temp5 Fan1 Fan2 Fan3"
while read -r kind set own; do
  bound=$(kv bound | grep "^$kind $set ")
  [[ "$bound" == "$kind $set $kind "* ]]; check "$kind/$set: the kernel's w83781d detected the stub as a $kind" $? "$bound"
  hwmon=$(kv hwmon | sed -n "s/^$kind $set //p")
  status=$(kv hwmon_status | sed -n "s/^$kind $set //p")
  [ "$status" = 0 ]; check "$kind/$set: the tool read through the driver (status 0)" $? "status '$status': $(kv hwmon_err | grep "^$kind $set ")"
  grep -q "the kernel's driver w83781d holds the monitor chip, which it names $kind:" <<<"$(kv hwmon_err | grep "^$kind $set ")"
  check "$kind/$set: ...and said where its readings came from" $? "$(kv hwmon_err | grep "^$kind $set ")"
  [ -n "$own" ] && [ -n "$hwmon" ]; check "$kind/$set: both readouts printed a chip and a packet" $? "own: $own; hwmon: $hwmon"
  own_chip=${own%% *}
  hwmon_chip=${hwmon%% *}
  if [ "$kind" = as99127f ]; then
    [ "$(field "$own_chip" ChipName)" = AS99127F ] && [ "$(field "$hwmon_chip" ChipName)" = AS99127F ]
    check "$kind/$set: both name the chip AS99127F" $? "own: $own_chip; hwmon: $hwmon_chip"
  else
    [ "$own_chip" = "$hwmon_chip" ]; check "$kind/$set: the same chip record" $? "own: $own_chip; hwmon: $hwmon_chip"
  fi
  absent=" $(absent_for "$kind") "
  differ=""
  for f in $fields; do
    o=$(field "$own" "$f")
    h=$(field "$hwmon" "$f")
    if [[ "$absent" == *" $f "* ]]; then
      [ "$h" = n.p. ] || differ="$differ $f(absent: '$h')"
    else
      [ "$o" = "$h" ] || differ="$differ $f(own '$o', driver '$h')"
    fi
  done
  [ -z "$differ" ]; check "$kind/$set: all seventeen texts through the driver are the register readout's" $? "$differ"
  # Each fan, through both sources, is the driver's own fanN_input (-1 and 0
  # are its "no count" and "stopped": n.p.).
  read -r d1 d2 d3 <<<"$(kv driver_fans | sed -n "s/^$kind $set //p")"
  differ=""
  i=1
  for d in "$d1" "$d2" "$d3"; do
    want=$d
    [ -n "$d" ] && [ "$d" -le 0 ] && want=n.p.
    o=$(field "$own" "Fan$i")
    h=$(field "$hwmon" "Fan$i")
    [ -n "$d" ] && [ "$o" = "$want" ] && [ "$h" = "$want" ] || differ="$differ Fan$i(driver '$d', own '$o', through it '$h')"
    i=$((i + 1))
  done
  [ -z "$differ" ]; check "$kind/$set: each fan is the driver's fanN_input, in the register readout and through the driver" $? "$differ"
done < <(kv own)

# The limits and alarms: through both sources the same, and each the
# driver's own attribute (its inN_* in 16 mV steps for the plain inputs, its
# fans' speeds, temp1 shown 8 degrees up as its reading is, its *_alarm bits).
limits_check='
def attr: {"Volt1":"in0","Volt2":"in1","Volt3":"in2","Volt4":"in3","Volt5":"in4","Volt6":"in5","Volt7":"in6",
           "V5SB":"in7","VBat":"in8","Temp1":"temp1","Temp2":"temp2","Temp3":"temp3","Fan1":"fan1","Fan2":"fan2","Fan3":"fan3"}[.];
def near($a; $b): $a != null and $b != null and (($a - $b) | fabs) < 1e-6;
def want($f; $k; $got; $wanted): if near($got; $wanted) then empty else "\($f).\($k) \($got), the driver gives \($wanted)" end;
[ $fields | split(" ")[] as $f | ($f | attr) as $a | select($a != null) |
  ($own.readings[$f] // {}) as $o | ($hw.readings[$f] // {}) as $h |
  # An input the driver has no attributes for has no limits from Korvex either.
  if $drv[$a + "_alarm"] == null then
    (if ($h | has("alarm")) or ($o | has("alarm")) then "\($f): limits where the driver has no \($a)" else empty end)
  else
    (if ($o | has("alarm")) then empty else "\($f): no limits in the register readout" end),
    (["min", "max", "hyst", "alarm"][] as $k | select($o[$k] != $h[$k]) | "\($f).\($k): registers \($o[$k]), through the driver \($h[$k])"),
    (($drv[$a + "_alarm"]) as $bit | if $h.alarm != ($bit == 1) then "\($f).alarm \($h.alarm), \($a)_alarm is \($bit)" else empty end),
    (if ($a | startswith("fan")) then
       ($drv[$a + "_min"]) as $m | if $m == -1 then (if $h.min == null then empty else "\($f).min \($h.min), the driver has none" end)
                                   else want($f; "min"; $h.min; $m) end
     elif $a == "temp1" then want($f; "max"; $h.max; $drv.temp1_max / 1000 + 8), want($f; "hyst"; $h.hyst; $drv.temp1_max_hyst / 1000 + 8)
     elif ($a | startswith("temp")) then want($f; "max"; $h.max; $drv[$a + "_max"] / 1000), want($f; "hyst"; $h.hyst; $drv[$a + "_max_hyst"] / 1000)
     elif ($a == "in0" or $a == "in1" or $a == "in2") then
       ([$drv[$a + "_min"], $drv[$a + "_max"]] | map(. / 1000) | sort) as $r | want($f; "min"; $h.min; $r[0]), want($f; "max"; $h.max; $r[1])
     else empty end)
  end ] | join("; ")'
while read -r kind set own_json; do
  hw_json=$(kv hwmon_json | sed -n "s/^$kind $set //p")
  [ -n "$hw_json" ] || hw_json='{}'
  drv=$(kv driver_limits | sed -n "s/^$kind $set //p" | tr ' ' '\n' | grep = |
        jq -R 'split("=") | {(.[0]): (.[1] | tonumber)}' | jq -s 'add // {}')
  differ=$(jq -nr --argjson own "$own_json" --argjson hw "$hw_json" --argjson drv "$drv" \
              --arg fields "$fields" "$limits_check" 2>&1)
  [ -z "$differ" ]; check "$kind/$set: every limit and alarm is the driver's, through the registers and through the driver" $? "$differ"
done < <(kv own_json)

# The table of conversions, for the voltages the typical set reads.
typical=$(kv hwmon | sed -n 's/^w83782d typical //p')
table=$source/tests/data/conversion_table.tsv
for pair in Volt1:plain:109 Volt2:plain:208 Volt3:plain:206 Volt4:5V:188 Volt5:12V:200 Volt6:minus5_W83782D:208 Fan3:fan/2:1; do
  IFS=: read -r f conversion raw <<<"$pair"
  want=$(awk -F'\t' -v c="$conversion" -v r="$raw" '$1 == c && $2 == r { print $3 }' "$table")
  [ -n "$want" ] && [ "$(field "$typical" "$f")" = "$want" ]
  check "w83782d/typical: $f is the table's $conversion of $raw ($want)" $? "got '$(field "$typical" "$f")'"
done

if grep -q '^KV window_status' "$console"; then
  err=$(kv window_err)
  [[ "$err" == *"first readout shown"*"(VCOREA 1.74)"* ]]; check "the window of uid 1000 showed the driver's readings" $? "$err"
  caps=$(kv window_helper_caps)
  [ -n "$caps" ] && ! grep -qE 'Cap(Inh|Prm|Eff|Amb):\s*0*[1-9a-f]' <<<"$caps"
  check "...with a helper that holds no capability" $? "$caps"
  [ "$(kv window_status)" = 0 ]; check "...and it ended with status 0 on SIGTERM" $? "status $(kv window_status): $err"
else
  check "the window ran in the emulated PC" 1 "no window_status in the console"
fi

echo "passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  echo "--- console ---"
  cat "$console"
  exit 1
fi
