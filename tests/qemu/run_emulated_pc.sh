#!/usr/bin/env bash
# Boots a Debian kernel in an emulated PC (software emulation, no KVM needed)
# with the console tool in an initramfs, and checks what the tool saw on the
# real ports of that PC against what the guest kernel sees.
#
# Usage: run_emulated_pc.sh MACHINE BUILD_DIR [SYSROOT CPU]
#   MACHINE: pc, q35 or pc-ddc. Without SYSROOT the guest is this machine's
#   own kernel and programs. With SYSROOT, an i386 Debian tree holding the 686
#   kernel, busybox-static, i2c-tools, strace and the installed package, the
#   guest is a 32-bit PC with that CPU (pentium2, pentium3, ...): the package's
#   own programs run there, and on pc the window too.
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
machine=$1
build=$2
sysroot=${3:-}
cpu=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "$sysroot" ]; then
  guest=$sysroot
  qemu=qemu-system-i386
  # The i386 tree's own loader answers for its programs (through qemu-user).
  needs() { chroot "$sysroot" ldd "$1"; }
else
  guest=""
  qemu=qemu-system-x86_64
  needs() { ldd "$1"; }
fi
kernel=$(ls "$guest"/boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$kernel" ] || { echo "no kernel in $guest/boot: install linux-image-amd64 (or give an i386 tree with linux-image-686)"; exit 1; }
release=${kernel##*/vmlinuz-}
modules=$guest/lib/modules/$release/kernel/drivers/i2c
command -v "$qemu" >/dev/null || { echo "no $qemu: install qemu-system-x86"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/run" "$root/tmp"
# A program of the guest's tree at DEST in the initramfs, with its libraries.
bring() {  # PATH_IN_GUEST [DEST]
  local dest=${2:-$1}
  mkdir -p "$(dirname "$root$dest")"
  cp -L "$guest$1" "$root$dest"
  # qemu-user runs on this machine's CPU, so its loader picks the sse2/ build
  # of a library that has one (i386 Qt 5 does); the guest's loader takes the
  # plain one beside it where its CPU has no SSE2.
  for lib in $(needs "$1" | grep -o '/[^ ]*'); do
    for copy in "$lib" "${lib/\/sse2\///}"; do
      mkdir -p "$(dirname "$root$copy")"
      cp -L "$guest$copy" "$root$copy"
    done
  done
}
cp "$guest/bin/busybox" "$root/bin/busybox"
cp "$here/init.sh" "$root/init"
cp "$here/../wait.sh" "$root/wait.sh"
chmod +x "$root/init"
if [ -n "$sysroot" ]; then
  # The package's own console tool, dynamically linked, as a user installs it.
  bring /usr/bin/korvex-cli /korvex-cli
else
  cp "$build/tests/korvex-cli-static" "$root/korvex-cli"
fi
cp "$build/tests/drop_to_user" "$root/drop_to_user"
cp "$build/tests/config_racer" "$root/config_racer"
cp "$build/tests/korvex-port-timing-static" "$root/korvex-port-timing"
cp "$modules/busses/i2c-piix4.ko" "$modules/i2c-dev.ko" "$guest/lib/modules/$release/kernel/drivers/hwmon/lm75.ko" "$root/"
# i2cget, the kernel's witness, and strace, the witness of the helper's port
# grants, are dynamically linked: their libraries come along.
bring /usr/sbin/i2cget /i2cget
bring /usr/bin/strace /strace
# setcap, to give the tool its file capability in the guest (a cpio archive
# carries no extended attributes).
bring /usr/sbin/setcap /setcap
# setpriv, to give a run the service's credentials as systemd would.
bring /usr/bin/setpriv /setpriv
memory=256M
if [ -n "$sysroot" ] && [ "$machine" = pc ]; then
  # The window, offscreen: Qt, its platform plugin, fontconfig and the fonts.
  bring /usr/bin/korvex-monitor
  bring /usr/bin/korvex-cli
  # Beside it, a bare Qt 5 window of its size (the same libraries).
  [ -x "$build/bench/korvex-bare-refresh-window" ] && cp "$build/bench/korvex-bare-refresh-window" "$root/bare_window"
  plugin=/usr/lib/i386-linux-gnu/qt5/plugins/platforms/libqoffscreen.so
  bring "$plugin"
  bring /usr/bin/flock
  mkdir -p "$root/etc" "$root/usr/share"
  cp -a "$guest/etc/fonts" "$root/etc/"
  cp -a "$guest/usr/share/fonts" "$guest/usr/share/fontconfig" "$root/usr/share/"
  [ -d "$guest/usr/share/wine/fonts" ] && mkdir -p "$root/usr/share/wine" && cp -a "$guest/usr/share/wine/fonts" "$root/usr/share/wine/"
  memory=512M
fi
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initrd.cpio"
echo "figure: initramfs $(du -k "$work/initrd.cpio" | cut -f1) KiB"

regs=""
args=(-M pc)
case "$machine" in
  pc) ;;
  q35) args=(-M q35) ;;
  # QEMU's display-identification device answers byte reads from its table
  # and ignores writes; here it stands where the monitor chip and its two
  # temperature outputs would be.
  pc-ddc) args=(-M pc -device i2c-ddc,address=0x2d -device i2c-ddc,address=0x48 -device i2c-ddc,address=0x49)
          regs="0,1,8,9,18,20,127,128" ;;
  *) echo "unknown machine $machine"; exit 2 ;;
esac

[ -n "$cpu" ] && args+=(-cpu "$cpu")
# The racer against the file-capable tool: on the amd64 PC, a few hundred runs.
race=0
[ "$machine" = pc ] && [ -z "$sysroot" ] && race=${KORVEX_RACE_RUNS:-150}
start=$(date +%s.%N)
timeout 900 "$qemu" "${args[@]}" -accel tcg -m "$memory" -nographic -no-reboot -nodefaults \
  -serial stdio -kernel "$kernel" -initrd "$work/initrd.cpio" \
  -append "console=ttyS0 quiet panic=-1 no_timer_check norandmaps rdinit=/init korvex.regs=$regs korvex.race=$race" < /dev/null > "$work/console.txt" 2>&1 || true
end=$(date +%s.%N)
tr -d '\r' < "$work/console.txt" > "$work/console.clean"
console=$work/console.clean

source "$(dirname "$0")/../check.sh"
kv() { sed -n "s/^KV $1 //p" "$console"; }
# A bare -M pc has nothing at 0x2D: the tool says so and exits 8. With QEMU's
# display-identification devices there, something answers.
silent_status=0
[ "$machine" = pc ] && silent_status=8

grep -q KORVEX-END "$console"; check "the emulated PC ran to the end" $? "see the console below"
# A wait in the guest that reached its bound: the check it guards, by name.
while read -r line; do check "$line" 1 "its event never came"; done < <(kv timed_out)
echo "figure: boot and run of the emulated PC took $(awk "BEGIN { printf \"%.1f\", $end - $start }") s"
sed -n 's/^KV figure: /figure (emulated PC, real ports): /p' "$console"

case "$machine" in
  pc|pc-ddc)
    status=$(kv cli_status)
    [ "$status" = "$silent_status" ]; check "the tool finds a controller on real ports (status $silent_status)" $? "status '$status'"
    if [ "$machine" = pc ]; then
      grep -qx "KV cli_err korvex-cli: no answer from the monitor chip at 0x2D, the temperature output at 0x48 and the temperature output at 0x49: the values shown for them are not readings" "$console"
      check "...and says in one line that no device answered" $? "$(kv cli_err)"
    fi
    out=$(kv cli_out)
    for line in "Vendor ID : 0x8086" "Device ID : 0x7113" "Name : 82371AB/EB (PIIX4)" "Revision : 0x03" \
                "Bus nr. : 0x00" "Device nr. : 0x01" "Function nr. : 0x03"; do
      grep -qxF "$line" <<<"$out"; check "shows '$line'" $? "got: $(tr '\n' '|' <<<"$out")"
    done
    sysfs=$(kv sysfs_base)
    want=$(printf '0x%04X' $(( 0x$sysfs & 0xFFF0 )))
    grep -qxF "SMBUS Address : $want" <<<"$out"; check "the base is the one the guest kernel reports ($want)" $? "sysfs register 0x90: $sysfs"
    json=$(kv cli_json)
    grep -q "\"SMBusAddress\":$(( 0x$sysfs & 0xFFF0 ))" <<<"$json"; check "--json carries the same base" $? "$json"
    ;;
  q35)
    status=$(kv cli_status)
    [ "$status" = 1 ]; check "the walk of the kernel's view on q35 ends with status 1" $? "status '$status'"
    grep -q "^KV cli_err korvex-cli: this machine has none of the four SMBus controllers Korvex knows" "$console"
    check "...saying plainly that it has none of the four controllers" $? "$(kv cli_err)"
    out=$(kv cli_out | tr '\n' '|')
    [ "$out" = "Load form ...|Scan PCI ...|PCI chip not found or unknow !!!|STOP program !!!|" ]
    check "the not-found lines" $? "$out"
    ;;
esac

if [ "$machine" != q35 ]; then
  json=$(kv cli_json)
  start=$(kv serve_start)
  readout=$(kv serve_readout)
  [ "$(kv serve_status)" = 0 ] && [ -z "$(kv serve_err)" ]; check "the bus helper served and ended on stop" $? "status '$(kv serve_status)': $(kv serve_err)"
  for record in pci chip; do
    ours=$(grep -o "\"$record\":{[^}]*}" <<<"$json")
    theirs=$(grep -o "\"$record\":{[^}]*}" <<<"$start")
    [ -n "$ours" ] && [ "$ours" = "$theirs" ]; check "the helper's start reply carries the same $record as --json" $? "--json: $ours; start: $theirs"
  done
  fields=$(grep -o '"how":{[^}]*}' <<<"$readout" | grep -o '":"' | wc -l)
  [ "$fields" = 17 ] && grep -q '"readout":{"flags":' <<<"$readout"
  check "the helper's readout reply carries the registers and how each of the seventeen readings was got" $? "$readout"
  caps=$(kv serve_caps)
  for set in CapInh CapPrm CapEff CapAmb CapBnd; do
    grep -q "$set: *0000000000000000" <<<"$caps"; check "helper: $set is empty after the start reply" $? "$caps"
  done
  # Replay the ioperm calls on a bitmap of 8-port windows: what is left granted.
  calls=$(kv strace | grep -E '^[0-9]+ +(ioperm|capset)\(')
  declare -A window=()
  while IFS='(,)' read -r _ from count on _; do
    for ((p = from; p < from + count; p += 8)); do window[$p]=$((on)); done
  done < <(grep -o 'ioperm([^)]*)' <<<"$calls")
  granted=$(for p in "${!window[@]}"; do if [ "${window[$p]}" = 1 ]; then printf '0x%04X\n' "$p"; fi; done | sort | tr '\n' ' ')
  base=$(grep -o '"SMBusAddress":[0-9]*' <<<"$start" | cut -d: -f2)
  [ -n "$base" ] && [ "$granted" = "$(printf '0x%04X ' "$base")" ]
  check "the helper is left with the 8 SMBus ports alone" $? "left granted: '$granted'; calls: $(tr '\n' '|' <<<"$calls")"
  ! grep -qiE 'ioperm\(0xcf[89a-f]' <<<"$calls"
  check "0xCF8-0xCFF is never asked for: configuration space is the kernel's copy" $? "$(tr '\n' '|' <<<"$calls")"
  grant=$(grep -nE 'ioperm\(0x[0-9a-f]+, (0x)?8, 1\)' <<<"$calls" | head -n 1 | cut -d: -f1)
  # CAP_SYS_ADMIN goes first, once the walk has read the base; CAP_SYS_RAWIO
  # only once the block is granted.
  drop=$(grep -n 'capset(.*effective=0, permitted=0' <<<"$calls" | head -n 1 | cut -d: -f1)
  [ -n "$grant" ] && [ -n "$drop" ] && [ "$grant" -lt "$drop" ]
  check "the SMBus block is granted before the capabilities are dropped" $? "$(tr '\n' '|' <<<"$calls")"
  sim=$(kv strace_sim)
  drop=$(grep -n 'capset(' <<<"$sim" | head -n 1 | cut -d: -f1)
  open=$(grep -n 'user-scenario.json' <<<"$sim" | head -n 1 | cut -d: -f1)
  [ -n "$drop" ] && [ -n "$open" ] && [ "$drop" -lt "$open" ]
  check "with --simulate every capability is dropped before the scenario file is opened" $? "$(tr '\n' '|' <<<"$sim")"
  echo "figure: the helper's port calls: $(grep -o 'ioperm([^)]*)' <<<"$calls" | tr '\n' ' ')"
  # Nothing from outside while a capability or 0xCF8 is held: the drop and
  # the give-back come before the first read of the requests and before any
  # path from the command line is opened.
  all=$(kv strace)
  line_of() { grep -nE "$1" <<<"$2" | head -n 1 | cut -d: -f1; }
  grant=$(line_of 'ioperm\(0x[0-9a-f]+, (0x)?8, 1\)' "$all")
  drop=$(line_of 'capset\(.*\{effective=0, permitted=0, inheritable=0\}' "$all")
  first_read=$(line_of 'read\(0,' "$all")
  first_named=$(line_of 'openat\(.*/tmp/serve-locks' "$all")
  [ -n "$grant" ] && [ -n "$drop" ] && [ -n "$first_read" ] && [ -n "$first_named" ] &&
    [ "$grant" -lt "$first_read" ] && [ "$drop" -lt "$first_read" ] && [ "$grant" -lt "$first_named" ] && [ "$drop" -lt "$first_named" ]
  check "helper: its block granted (line $grant) and capset to empty (line $drop) before the first read of input (line $first_read) and the first named path (line $first_named)" $? \
    "$(grep -E 'ioperm|capset|read\(0,|serve-locks' <<<"$all" | head -n 12 | tr '\n' '|')"
  cli=$(kv strace_cli)
  drop=$(line_of 'capset\(' "$cli")
  first_named=$(line_of 'openat\(.*/tmp/cli-locks' "$cli")
  [ -n "$drop" ] && [ -n "$first_named" ] && [ "$drop" -lt "$first_named" ] && ! grep -qiE 'ioperm\(0xcf[89a-f]' <<<"$cli"
  check "console tool: the drop before it opens the lock directory it was given, and never 0xCF8" $? "$(tr '\n' '|' <<<"$cli")"
  [ "$(kv lock_dir)" = "0 755 0 644 0 644" ]
  check "root's first run made /run/korvex (root's, 0755) and both lock files (0644)" $? "'$(kv lock_dir)'"
fi

if [ "$machine" = pc-ddc ]; then
  bus=$(kv kernel_bus)
  [ -n "$bus" ]; check "the guest kernel's i2c-piix4 driver found its bus" $? "no PIIX4 adapter"
  for r in ${regs//,/ }; do
    ours=$(kv get | sed -n "s/^$r //p")
    theirs=$(kv i2cget | sed -n "s/^$r //p")
    [ -n "$ours" ] && [ "$(( ours ))" = "$(( theirs ))" ]
    check "register $r of 0x2D reads as the kernel reads it ($theirs)" $? "tool: '$ours'"
  done
  berr=$(kv bind_err)
  left="korvex-cli: the kernel driver piix4_smbus has taken the SMBus controller at 0000:00:01.3, so Korvex leaves its ports for good; start it again to read through the kernel's adapter"
  [ "$(kv bind_status)" = 3 ] && [ "$(grep -cxF "$left" <<<"$berr")" = 1 ] && [ "$(tail -n 1 <<<"$berr")" = "$left" ]
  check "a --watch on the ports while i2c-piix4 binds leaves them at once, says so once and exits 3" $? "status $(kv bind_status): $berr"
  [ "$(kv serve_bind_before)" = 1 ] && [ "$(kv serve_bind_packet)" = 0 ] &&
    [ "$(kv serve_bind_after)" = '"driver_bound":{"driver":"piix4_smbus","location":"0000:00:01.3"}' ]
  check "...and the window's bus helper beside it reads before the bind and names the driver after it, with no readout" $? \
    "before: $(kv serve_bind_before), after: '$(kv serve_bind_after)', packets after: $(kv serve_bind_packet)"
  # The kernel's adapter, in the same boot.
  kjson=$(kv kernel_json)
  [ "$(kv kernel_status)" = 0 ]; check "auto with i2c-piix4 and i2c-dev loaded reads through /dev/i2c-$bus" $? "status $(kv kernel_status): $(kv kernel_err)"
  for record in pci packet; do
    ours=$(grep -o "\"$record\":{[^}]*}" <<<"$(kv cli_json)")
    theirs=$(grep -o "\"$record\":{[^}]*}" <<<"$kjson")
    [ -n "$ours" ] && [ "$ours" = "$theirs" ]; check "kernel mode's $record equals ports mode's" $? "ports: $ours; kernel: $theirs"
  done
  [ "$(kv kernel_ioperm)" = 0 ]; check "kernel mode calls no ioperm (strace)" $? "$(kv kernel_ioperm) calls"
  # CAP_SYS_ADMIN goes right after the walk's last read of configuration
  # space (the only read that needs it), and every capability goes once the
  # controller is seen to be the driver's: before the hwmon drivers are
  # looked for and the adapter's node is opened (with the group alone).
  caps=$(kv strace_caps)
  at() { grep -nE "$1" <<<"$caps" | sed -n "${2:-1}p" | cut -d: -f1; }
  admin_gone=$(at 'capset\(' 1)
  before=$(sed -n "$(( ${admin_gone:-1} - 1 ))p" <<<"$caps")
  effective=$(sed -n "${admin_gone:-0}s/.*effective=\(0x[0-9a-f]*\).*/\1/p" <<<"$caps")
  all_gone=$(at 'capset\(.*effective=(0x)?0, permitted=(0x)?0' 1)
  node=$(at 'openat\(.*"/dev/i2c-')
  hwmon_look=$(at 'openat\(.*(/sys/bus/i2c|/sys/class/hwmon|/sys/bus/platform)')
  [ -n "$admin_gone" ] && [ -n "$effective" ] && [ -n "$all_gone" ] && [ -n "$node" ] &&
    [[ "$before" == *'/config"'* ]] && [ $(( effective >> 21 & 1 )) = 0 ] && [ $(( effective >> 17 & 1 )) = 1 ] &&
    [ "$all_gone" -lt "$node" ] && { [ -z "$hwmon_look" ] || [ "$all_gone" -lt "$hwmon_look" ]; }
  check "kernel mode: CAP_SYS_ADMIN dropped right after the walk (line $admin_gone), every capability before the hwmon search (line $hwmon_look) and /dev/i2c-N (line $node)" $? \
    "$(grep -nE 'capset|config"|/dev/i2c|hwmon|/sys/bus/i2c' <<<"$caps" | head -n 20 | tr '\n' '|')"
  echo "figure: readout time, ports mode $(kv ports_duration) s, kernel mode $(kv kernel_duration) s"
  gj=$(kv gid_json)
  [ "$(kv gid_status)" = 0 ] && [ -n "$(grep -o '"packet":{[^}]*}' <<<"$gj")" ] &&
    [ "$(grep -o '"packet":{[^}]*}' <<<"$gj")" = "$(grep -o '"packet":{[^}]*}' <<<"$kjson")" ]
  check "a user in no group reads the chip through the set-group-id tool and a node of group i2c, 0660" $? "status $(kv gid_status): $(kv gid_err)"
  [[ "$(kv gid_i2cget)" != 0* ]]; check "...while that user's own i2cget is refused" $? "$(kv gid_i2cget)"
  [[ "$(kv gid_lockdir)" == "2 korvex-cli: --lock-dir, --lock-trace"*"refused while this program holds a file capability"* ]]
  check "...the group makes the run a secure one: the test options are refused" $? "$(kv gid_lockdir)"
  ids=$(kv gid_watch_ids)
  grep -qE 'Gid:\s+65534\s+65534\s+65534\s+65534' <<<"$ids" && grep -qE 'Groups:\s*$|Groups:\s+CapEff' <<<"$ids"
  check "...and while it watches it holds the user's own gid alone, the group given back" $? "$ids"
  [[ "$(kv gid_watch_dumpable)" == *"Operation not permitted"* ]]
  check "...and its own user cannot attach to it" $? "$(kv gid_watch_dumpable)"
  uj=$(kv kernel_user_json)
  [ "$(kv kernel_user_status)" = 0 ] && [ "$(grep -o '"packet":{[^}]*}' <<<"$uj")" = "$(grep -o '"packet":{[^}]*}' <<<"$kjson")" ]
  check "uid 65534 with no capability, given /dev/i2c-$bus, reads the same" $? "status $(kv kernel_user_status): $(kv kernel_user_err)"
  perr=$(kv kernel_ports_err)
  [ "$(kv kernel_ports_status)" = 3 ] && grep -q "the kernel driver piix4_smbus owns the SMBus controller" <<<"$perr"
  check "--bus=ports while i2c-piix4 is bound: exit 3 naming the driver" $? "status $(kv kernel_ports_status): $perr"
  echo "figure: --bus=ports said: $perr"
  cerr=$(kv claimed_err)
  [ "$(kv lm75_driver)" = lm75 ]; check "lm75 took the device at 0x48" $? "driver '$(kv lm75_driver)'"
  [ "$(kv claimed_status)" = 6 ] && grep -q "the kernel driver lm75 drives the device at 0x48" <<<"$cerr"
  check "a kernel client at 0x48: exit 6 with its line" $? "status $(kv claimed_status): $cerr"
  echo "figure: with lm75 at 0x48 it said: $cerr"
  # Nothing read at 0x48: after its I2C_SLAVE was refused, no transfer follows one for 0x48.
  # I2C_SLAVE is ioctl 0x0703; strace may print it decoded or as _IOC(..., 0x7, 0x3, 0).
  slave='(I2C_SLAVE|_IOC\(_IOC_NONE, 0x7, 0x3, 0\))'
  busy=$(kv strace_claimed | grep -cE "$slave, 0x48\) = -1 EBUSY" || true)
  [ "$busy" -ge 1 ] && ! kv strace_claimed | grep -qE "$slave, 0x48\) = 0"
  check "nothing is read at 0x48 (strace: its I2C_SLAVE refused, never granted)" $? "$(kv strace_claimed | grep -E "$slave" | sort | uniq -c | tr '\n' '|')"

  [ "$(kv get_absent_status)" = 8 ] && [ -z "$(kv get_absent_out)" ] &&
    [ "$(kv get_absent_err)" = "korvex-cli: no answer from the SMBus device at 0x3A: nothing there acknowledged its address" ]
  check "--get on an address with no device: one line and exit 8" $? "status $(kv get_absent_status), out '$(kv get_absent_out)': $(kv get_absent_err)"

  readouts=$(kv readout)
  [ "$(wc -l <<<"$readouts")" = 3 ]; check "identification and readout complete on real ports, three times" $? "$readouts"
  first=$(head -n 1 <<<"$readouts")
  grep -q '"VendorName":"","ChipID":[0-9]*,"ChipName":""' <<<"$first"
  check "no monitor chip is named (it is a display-identification device)" $? "$first"
  packet=$(grep -o '"packet":{[^}]*}' <<<"$first" | sed 's/^"packet":{//; s/}$//')
  bad=""
  count=0
  IFS=',' read -ra fields <<<"$packet"
  for f in "${fields[@]}"; do
    name=${f%%:*}; value=${f#*:}; value=${value//\"/}
    count=$((count + 1))
    case "$name" in
      *Volt*|*VBat*|*V5SB*) [[ "$value" =~ ^-?[0-9]+\.[0-9][0-9]$ || "$value" = n.p. ]] || bad="$bad $f" ;;
      *Temp1*) [[ "$value" =~ ^[0-9][0-9]+\.[0-9]°C$ || "$value" = "0.0 °C" ]] || bad="$bad $f" ;;
      *Temp*) [[ "$value" =~ ^[0-9]+\.[0-9]°C$ ]] || bad="$bad $f" ;;
      *Fan*) [[ "$value" =~ ^[0-9]+$ || "$value" = n.p. ]] || bad="$bad $f" ;;
      *) bad="$bad $f" ;;
    esac
  done
  [ "$count" = 17 ] && [ -z "$bad" ]; check "seventeen well-formed display texts" $? "count $count, bad:$bad"
  [ "$(sort -u <<<"$readouts" | wc -l)" = 1 ]; check "repeated readouts agree" $? "$readouts"

  alone=$(kv alone)
  shared=$(kv shared_packet)
  apart=$(kv apart_packet)
  n=$(grep -c . <<<"$shared" || true)
  differ=$(grep -cvxF "$alone" <<<"$shared" || true)
  [ -n "$alone" ] && [ "$n" -ge 20 ] && [ "$differ" = 0 ]
  check "two tools on one lock take turns: all $n readouts equal one tool's alone" $? "$differ of $n differ from $alone"
  n=$(grep -c . <<<"$apart" || true)
  differ=$(grep -cvxF "$alone" <<<"$apart" || true)
  [ "$n" -ge 20 ] && [ "$differ" -gt 0 ]
  check "without a shared lock they interfere ($differ of $n readouts differ): the test above can fail" $? "$n readouts"
fi

status=$(kv user_status)
err=$(kv user_err)
lines=$(kv user_lines)
if [ "$machine" = q35 ]; then
  # The kernel lists the ICH9 and nothing Korvex knows: said plainly, no port asked for.
  [ "$status" = 1 ]; check "as an unprivileged user on q35 the tool exits 1" $? "status '$status'"
  [ "$lines" = 1 ] && [[ "$err" == "korvex-cli: this machine has none of the four SMBus controllers Korvex knows"* ]]
  check "with its one-line reason" $? "$err"
else
  [ "$status" = 3 ]; check "as an unprivileged user the tool exits 3" $? "status '$status'"
  # Without CAP_SYS_ADMIN the kernel shows it no PIIX4 base, and no driver names one.
  [ "$lines" = 1 ] && [[ "$err" == "korvex-cli: the kernel shows the PIIX4's SMBus base (register 0x90 of 0000:00:01.3) only to root or a program given CAP_SYS_ADMIN"* ]]
  check "with its one-line reason" $? "$err"
fi

if [ "$machine" = pc ]; then
  status=$(kv rawio_status)
  [ "$status" = "$silent_status" ] && [ "$(kv rawio_err | grep -vc 'no answer from the monitor chip')" = 0 ]
  check "with only CAP_SYS_RAWIO as another user it runs" $? "status '$status': $(kv rawio_err)"
  [ -n "$(kv rawio_base)" ] && [ -n "$(kv rawio_vcore)" ]; check "...finds the PIIX4 and reads" $? "'$(kv rawio_base)'"
  for who in user root; do
    caps=$(kv ${who}_watch_caps)
    for set in CapInh CapPrm CapEff CapAmb; do
      grep -q "$set: *0000000000000000" <<<"$caps"; check "$who: $set is empty while --watch runs" $? "$caps"
    done
    [ "$(kv ${who}_watch_status)" = "$silent_status" ] && [ "$(kv ${who}_watch_readouts)" -ge 3 ]
    check "$who: --watch refreshes unprivileged and ends cleanly on SIGTERM" $? "status $(kv ${who}_watch_status), $(kv ${who}_watch_readouts) readouts"
    echo "figure: capabilities of the running tool ($who): $caps"
  done
  grep -q "CapBnd: *0000000000000000" <<<"$(kv root_watch_caps)"; check "root: the bounding set is empty too" $? "$(kv root_watch_caps)"
  [ "$(kv attach_control_status)" != 1 ] && [ "$(kv attach_control_status)" != "" ]
  check "a same-user process may attach to a dumpable one (the witness works)" $? "status $(kv attach_control_status)"
  [ "$(kv attach_status)" = 1 ] && grep -q "Operation not permitted" <<<"$(kv attach_err)"
  check "...but not to the tool that held CAP_SYS_RAWIO: it is not dumpable" $? "status $(kv attach_status): $(kv attach_err)"
  # The file capability, as the package's postinst gives it.
  [ "$(kv filecap_set)" = 0 ] && [ "$(kv filecap_status)" = "$silent_status" ] && [ -n "$(kv filecap_base)" ]
  check "with the file capability a user's run reads the real ports" $? "setcap $(kv filecap_set), status $(kv filecap_status): $(kv filecap_err)"
  caps=$(kv filecap_watch_caps)
  for set in CapInh CapPrm CapEff CapAmb; do
    grep -q "$set: *0000000000000000" <<<"$caps"; check "file capability: $set is empty while --watch runs" $? "$caps"
  done
  [ "$(kv filecap_attach_status)" = 1 ] && grep -q "Operation not permitted" <<<"$(kv filecap_attach_err)"
  check "...and its user's programs cannot attach to it" $? "status $(kv filecap_attach_status): $(kv filecap_attach_err)"
  [ "$(kv filecap_watch_status)" = "$silent_status" ]; check "...and it ends cleanly on SIGTERM" $? "status $(kv filecap_watch_status)"
  [ "$(kv filecap_lockdir_status)" = 2 ] && grep -q "refused while this program holds a file capability" <<<"$(kv filecap_lockdir_err)"
  check "under the file capability --lock-dir is refused (exit 2)" $? "status $(kv filecap_lockdir_status): $(kv filecap_lockdir_err)"
  [ "$(kv filecap_lockwait | cut -d' ' -f1)" = "$silent_status" ]
  check "...but --lock-wait is allowed" $? "$(kv filecap_lockwait)"
  [ "$(kv filecap_get_other)" = "2  korvex-cli: --get reads only the monitor chip's addresses 0x2D, 0x48 and 0x49 while this program runs with privilege its user does not have; run it as root for any other address" ]
  check "under the file capability --get of 0x50 (a memory module's EEPROM) is refused" $? "$(kv filecap_get_other)"
  [ "$(kv filecap_get_chip | cut -d' ' -f1)" = "$silent_status" ]
  check "...and --get of the monitor chip's 0x2D reads as it does for root" $? "$(kv filecap_get_chip)"
  if [ "$race" -gt 0 ]; then
    runs=$(kv race_runs)
    pcis=$(kv race_pci)
    [ "$runs" = "$race" ] && [ "$(grep -c . <<<"$pcis")" = 1 ] && grep -q '"DeviceID":28947,.*"Device":1,"Func":3,"SMBusAddress":' <<<"$pcis"
    check "beside a racer's configuration reads, all $runs runs of the file-capable tool found the one PIIX4" $? "$(tr '\n' '|' <<<"$pcis")"
    grants=$(kv race_ioperm)
    [ "$(grep -c . <<<"$grants")" = 1 ] && grep -qE "^$(( (runs + 9) / 10 )) ioperm\(0x[0-9a-f]+, (0x)?8, 1\)$" <<<"$grants"
    check "...each one traced granted the SMBus block and no other port" $? "$(tr '\n' '|' <<<"$grants")"
    read -r _ reads _ wrong <<<"$(kv race_kernel)"
    [ "${reads:-0}" -gt 0 ] && [ "$wrong" = 0 ]
    check "...and the kernel's $reads reads for the racer were all right" $? "$(kv race_kernel)"
  fi
  # The unit's credentials (its user, CAP_SYS_RAWIO ambient and bounding,
  # no_new_privs) on the file-capable program, as the package installs both.
  caps=$(kv unit_watch_caps)
  [ "$(kv unit_watch_status)" = "$silent_status" ] && [ "$(kv unit_watch_readouts)" -ge 3 ] && [ -z "$(kv unit_watch_err)" ]
  check "with the unit's credentials the file-capable tool reads the real ports under --watch" $? "status $(kv unit_watch_status), $(kv unit_watch_readouts) readouts: $(kv unit_watch_err)"
  # Its bounding set keeps CAP_SYS_RAWIO (dropping from it needs CAP_SETPCAP,
  # which the unit does not give); with no_new_privs no exec can raise it.
  for set in CapInh CapPrm CapEff CapAmb; do
    grep -q "$set: *0000000000000000" <<<"$caps"; check "unit's credentials: $set is empty while --watch runs" $? "$caps"
  done
  [ "$(kv unit_attach_status)" = 1 ] && grep -q "Operation not permitted" <<<"$(kv unit_attach_err)"
  check "...and a process of the same user cannot attach to it" $? "status $(kv unit_attach_status): $(kv unit_attach_err)"
fi

if grep -q '^KV window_status' "$console"; then
  err=$(kv window_err)
  [ "$(kv window_status)" = 0 ]; check "the window ended with status 0 on SIGTERM" $? "status '$(kv window_status)': $err"
  shown=$(grep -o 'first readout shown after [0-9]* ms (VCOREA [^)]*)' <<<"$err")
  [ "$shown" != "${shown%(VCOREA 1.74)}" ]; check "the window showed its first readout${cpu:+ on $cpu}" $? "$err"
  ! grep -qiE 'illegal|incompatible processor|sse' <<<"$err"; check "...with no word of the CPU" $? "$err"
  [ -z "$(kv window_helper_left)" ]; check "its helper ended with it" $? "pid $(kv window_helper_left)"
  qtcore=$(kv window_qtcore)
  if [ "${cpu/+sse2/}" != "$cpu" ]; then
    [ "${qtcore/\/sse2\//}" != "$qtcore" ]; check "where the CPU has SSE2 the loader took Qt's sse2/ build" $? "$qtcore"
  else
    [ -n "$qtcore" ] && [ "${qtcore/\/sse2\//}" = "$qtcore" ]; check "without SSE2 the loader took Qt's plain build" $? "'$qtcore'"
  fi
  echo "figure: $(grep -o 'window shown after [0-9]* ms' <<<"$err"), $shown"
  echo "figure: peak memory (VmHWM): window$(kv window_memory | sed 's/VmHWM://'), helper$(kv helper_memory | sed 's/VmHWM://')"
  if grep -q '^KV bare_status' "$console"; then
    # Both offscreen, one after the other, each alone: no X server to see
    # the map from outside, so the programs' own counts.
    bare_shown=$(kv bare_err | grep -o 'window shown after [0-9]*' | grep -o '[0-9]*$')
    window_shown=$(grep -o 'window shown after [0-9]*' <<<"$err" | grep -o '[0-9]*$')
    window_pss=$(kv window_pss) helper_pss=$(kv helper_pss) bare_pss=$(kv bare_pss)
    both_pss=$(( ${window_pss:-0} + ${helper_pss:-0} ))
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2fx", a / b; else print "?" }'; }
    echo "figure: beside a bare Qt 5 window of its size, offscreen: shown after ${window_shown:-?} ms beside" \
      "${bare_shown:-?} ms ($(ratio "$window_shown" "$bare_shown")); PSS at the first readout shown: window + helper" \
      "$both_pss kB (helper ${helper_pss:-?} kB) beside ${bare_pss:-?} kB at its first refresh ($(ratio "$both_pss" "$bare_pss"))"
  fi
  if [ -n "$(kv service_ns)" ]; then
    read -r readouts service_t helper_t <<<"$(kv service_ns)"
    per() { awk -v t="$1" -v n="$readouts" 'BEGIN { printf "%.1f", t / 1e6 / n }'; }
    echo "figure: CPU per readout over $readouts readouts side by side: the service's command (--watch --textfile)" \
      "$(per "$service_t") ms beside the window's helper's $(per "$helper_t") ms" \
      "($(awk -v a="$service_t" -v b="$helper_t" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "?" }'))"
  fi
  took=$(kv early_took)
  [ "$(kv early_status)" = 0 ] && ! grep -q "window shown" <<<"$(kv early_err)" && awk "BEGIN { exit !($took < 60) }"
  check "SIGTERM during the start-up's one-minute lock wait ends the window before the wait could" $? "status '$(kv early_status)' after $took s: $(kv early_err)"
  echo "figure: SIGTERM during the start-up ended the window after $took s"
fi

if [ "$failed" -ne 0 ]; then
  echo "--- console ---"
  cat "$console"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
