#!/bin/busybox sh
# /init of the emulated PC: runs the console tool on real ports, then the
# guest kernel's own SMBus driver for comparison, prints "KV key value" lines
# for the host to check, and powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp
chmod 1777 /tmp
kv() { echo "KV $*"; }
# Each line of FILE as a KEY line of its own: a check reads them all.
kv_lines() { while read -r line; do kv "$1" "$line"; done < "$2"; }  # KEY FILE
# A wait that reaches its bound fails, on the host, the check it guards
# (on stderr, the console too, so that no $(...) takes it for a value).
timed_out() { kv timed_out "$*" >&2; }
. /wait.sh
# The child processes of a process (of any of its threads).
children() { cat /proc/$1/task/*/children 2>/dev/null | tr -s ' ' '\n' | head -n 1; }
has_child() { [ -n "$(children "$1")" ]; }
# Until FILE holds N lines matching PATTERN, or PID ended: a check waits for
# the readouts it counts, never for a time.
await_lines() {  # FILE PATTERN N PID WHAT
  wait_for "$wait_bound" "$5" lines_or_ended "$1" "$2" "$3" "$4"
}
# Whether uid 1000's strace can attach to PID: "attached" once it has (then
# it is ended), or its status when it ends by itself, refused.
attach() {  # PID
  /drop_to_user 1000 /strace -p "$1" -e trace=none -o /dev/null > /dev/null 2> /tmp/attach.err &
  tracer=$!
  wait_for "$wait_bound" "strace to attach to $1 or be refused" attached_or_ended $tracer
  if holds /tmp/attach.err attached; then
    stop $tracer "strace attached to $1" > /dev/null
    echo attached
  else
    wait $tracer
    echo $?
  fi
}
attached_or_ended() { holds /tmp/attach.err attached || ended "$1"; }

read -r cmdline < /proc/cmdline
regs=""
race=0
for word in $cmdline; do
  case "$word" in
    korvex.regs=*) regs=$(echo "${word#korvex.regs=}" | tr , ' ');;
    korvex.race=*) race=${word#korvex.race=};;
  esac
done

echo KORVEX-BEGIN
/korvex-cli > /tmp/out.txt 2> /tmp/err.txt
kv cli_status $?
while read -r line; do kv cli_out "$line"; done < /tmp/out.txt
while read -r line; do kv cli_err "$line"; done < /tmp/err.txt
kv cli_json "$(/korvex-cli --json)"
# A machine fresh from boot without the tmpfiles entry: root's first run made
# the lock directory and its files.
kv lock_dir "$(stat -c '%u %a' /run/korvex) $(stat -c '%u %a' /run/korvex/Access_SMBUS.HTP.Method) $(stat -c '%u %a' /run/korvex/Access_ISABUS.HTP.Method)"
if [ -e /sys/bus/pci/devices/0000:00:01.3/config ]; then
  kv sysfs_base "$(hexdump -s 0x90 -n 4 -e '1/4 "%08X"' /sys/bus/pci/devices/0000:00:01.3/config)"
fi

for r in $regs; do
  kv get "$r" "$(/korvex-cli --get 0x2d "$r")"
done
if [ -n "$regs" ]; then
  /korvex-cli --get 0x3a 0 > /tmp/out.txt 2> /tmp/err.txt
  kv get_absent_status $?
  kv get_absent_out "$(cat /tmp/out.txt)"
  kv_lines get_absent_err /tmp/err.txt
  for i in 1 2 3; do kv readout "$(/korvex-cli --json)"; done
fi

/drop_to_user 1000 /korvex-cli > /tmp/out.txt 2> /tmp/err.txt
kv user_status $?
kv_lines user_err /tmp/err.txt
kv user_lines "$(wc -l < /tmp/err.txt)"

# Only CAP_SYS_RAWIO and CAP_SYS_ADMIN, as ambient capabilities: what the
# package's setcap gives.
/drop_to_user 1000 --keep-caps /korvex-cli > /tmp/out.txt 2> /tmp/err.txt
kv rawio_status $?
kv_lines rawio_err /tmp/err.txt
kv rawio_base "$(grep 'SMBUS Address' /tmp/out.txt)"
kv rawio_vcore "$(grep 'VCOREA' /tmp/out.txt)"
# While it runs, its capability sets must be empty.
for who in user root; do
  if [ $who = user ]; then
    /drop_to_user 1000 --keep-caps /korvex-cli --watch --interval=200 > /tmp/watch.txt 2>&1 &
  else
    /korvex-cli --watch --interval=200 > /tmp/watch.txt 2>&1 &
  fi
  pid=$!
  await_lines /tmp/watch.txt VCOREA 3 $pid "three readouts of the $who's --watch"
  kv ${who}_watch_caps "$(grep '^Cap' /proc/$pid/status | tr '\t\n' '  ')"
  if [ $who = user ]; then
    # Its own user's other programs, with no capability, cannot attach to
    # it after its drop; a dumpable process of that user they can (so the
    # witness itself works).
    kv attach_status "$(attach $pid)"
    kv attach_err "$(grep -m 1 -i 'attach\|ptrace' /tmp/attach.err)"
    /drop_to_user 1000 /bin/busybox sleep 600 &
    control=$!
    # Once drop_to_user has made itself uid 1000's sleep.
    wait_for "$wait_bound" "the control process to become uid 1000's sleep" holds /proc/$control/comm busybox
    kv attach_control_status "$(attach $control)"
    kill $control
  fi
  stop $pid "the $who's --watch"
  kv ${who}_watch_status $?
  kv ${who}_watch_readouts "$(grep -c VCOREA /tmp/watch.txt)"
done

# The bus helper on real ports, under strace: its port grants and the
# capability drop in order, its capability sets after the start reply, and
# its replies to a start and a readout.
if [ -e /sys/bus/pci/devices/0000:00:01.3 ]; then
  mkfifo /tmp/requests
  mkdir -p /tmp/serve-locks
  /strace -f -e trace=ioperm,capset,read,openat -o /tmp/strace.txt /korvex-cli --serve --lock-dir=/tmp/serve-locks \
    --lock-trace=/tmp/serve-locks/trace < /tmp/requests > /tmp/replies.txt 2> /tmp/serve_err.txt &
  tracer=$!
  exec 3> /tmp/requests
  echo '{"request":"start","id":1}' >&3
  # strace's child, the helper: it exists once it has answered, but strace
  # may list it a moment later on a busy machine. Its capability sets are
  # read only once it has answered, so after its drop.
  if wait_for "$wait_bound" "the helper's start reply" lines_at_least /tmp/replies.txt . 1 &&
     wait_for "$wait_bound" "strace to list the helper" has_child $tracer; then
    kv serve_caps "$(grep '^Cap' /proc/$(children $tracer)/status | tr '\t\n' '  ')"
  fi
  echo '{"request":"readout","id":2}' >&3
  wait_for "$wait_bound" "the helper's readout reply" lines_at_least /tmp/replies.txt . 2
  echo '{"request":"stop"}' >&3
  exec 3>&-
  wait_for "$wait_bound" "the helper to end on its stop request" ended $tracer || kill -KILL $tracer
  wait $tracer
  kv serve_status $?
  kv serve_start "$(sed -n 1p /tmp/replies.txt)"
  kv serve_readout "$(sed -n 2p /tmp/replies.txt)"
  while read -r line; do kv serve_err "$line"; done < /tmp/serve_err.txt
  while read -r line; do kv strace "$line"; done < /tmp/strace.txt
fi

# A scenario file is a user's input: it is opened only after every
# capability is gone.
if [ -e /sys/bus/pci/devices/0000:00:01.3 ]; then
  echo '{"pci": []}' > /tmp/user-scenario.json
  /strace -e trace=capset,openat -o /tmp/strace-sim.txt /korvex-cli --simulate=/tmp/user-scenario.json > /dev/null 2>&1
  while read -r line; do kv strace_sim "$line"; done < /tmp/strace-sim.txt
  # The console tool opens the locks named on its command line only after its drop.
  mkdir -p /tmp/cli-locks
  /strace -e trace=ioperm,capset,openat -o /tmp/strace-cli.txt /korvex-cli --lock-dir=/tmp/cli-locks > /dev/null 2>&1
  while read -r line; do kv strace_cli "$line"; done < /tmp/strace-cli.txt
fi

# Under a file capability, as the package gives it: a user whom it raises
# reads the real ports, cannot be attached to by its own user's programs
# after its drop, and is refused the options that exist for tests.
if [ -e /sys/bus/pci/devices/0000:00:01.3 ] && [ -x /setcap ]; then
  mkdir -p /mnt/cap && mount -t tmpfs -o mode=0755 tmpfs /mnt/cap
  cp /korvex-cli /mnt/cap/korvex-cli && chmod 755 /mnt/cap/korvex-cli
  /setcap cap_sys_rawio,cap_sys_admin+ep /mnt/cap/korvex-cli
  kv filecap_set $?
  /drop_to_user 1000 /mnt/cap/korvex-cli > /tmp/out.txt 2> /tmp/err.txt
  kv filecap_status $?
  kv filecap_base "$(grep 'SMBUS Address' /tmp/out.txt)"
  kv_lines filecap_err /tmp/err.txt
  /drop_to_user 1000 /mnt/cap/korvex-cli --lock-dir=/tmp > /dev/null 2> /tmp/err.txt
  kv filecap_lockdir_status $?
  kv_lines filecap_lockdir_err /tmp/err.txt
  /drop_to_user 1000 /mnt/cap/korvex-cli --lock-wait=500 > /dev/null 2> /tmp/err.txt
  kv filecap_lockwait "$? $(cat /tmp/err.txt)"
  # watched PREFIX COMMAND...: a --watch of the command, its capability sets
  # while it runs, whether uid 1000 can attach to it, its end on SIGTERM.
  watched() {
    prefix=$1
    shift
    "$@" --watch --interval=200 > /tmp/watch.txt 2>&1 &
    pid=$!
    await_lines /tmp/watch.txt VCOREA 3 $pid "three readouts of the $prefix --watch"
    kv ${prefix}_watch_caps "$(grep '^Cap' /proc/$pid/status | tr '\t\n' '  ')"
    kv ${prefix}_attach_status "$(attach $pid)"
    kv ${prefix}_attach_err "$(grep -m 1 -i 'attach\|ptrace' /tmp/attach.err)"
    stop $pid "the $prefix --watch"
    kv ${prefix}_watch_status $?
    kv ${prefix}_watch_readouts "$(grep -c VCOREA /tmp/watch.txt)"
    kv ${prefix}_watch_err "$(grep -v 'VCOREA\|no answer from' /tmp/watch.txt | grep 'korvex-cli:' | head -n 3)"
  }
  watched filecap /drop_to_user 1000 /mnt/cap/korvex-cli
  # Under the capability --get keeps to the monitor chip's addresses.
  /drop_to_user 1000 /mnt/cap/korvex-cli --get 0x50 0 > /tmp/out.txt 2> /tmp/err.txt
  kv filecap_get_other "$? $(cat /tmp/out.txt) $(cat /tmp/err.txt)"
  /drop_to_user 1000 /mnt/cap/korvex-cli --get 0x2d 0x4f > /tmp/out.txt 2> /tmp/err.txt
  kv filecap_get_chip "$? $(cat /tmp/out.txt)"
  # A user's racer reads the controller's configuration space through the
  # kernel without end, so the kernel makes configuration cycles all the
  # while, and the same user runs the file-capable tool again and again:
  # every run finds the one controller and is granted its block alone, and
  # the kernel reads for the racer what it reads alone.
  if [ "$race" -gt 0 ]; then
    /drop_to_user 1000 /config_racer /sys/bus/pci/devices/0000:00:01.3/config > /tmp/racer.txt &
    racer=$!
    n=0
    : > /tmp/race-pci.txt
    : > /tmp/race-ioperm.txt
    while [ $n -lt "$race" ]; do
      # Every tenth under strace, the witness of its port grants; the
      # others' record shows the base each one was granted.
      if [ $((n % 10)) = 0 ]; then
        /strace -f -e trace=ioperm -o /tmp/race-strace.txt /drop_to_user 1000 /mnt/cap/korvex-cli --json > /tmp/race.json 2>/dev/null
        grep -o 'ioperm([^)]*)' /tmp/race-strace.txt >> /tmp/race-ioperm.txt
      else
        /drop_to_user 1000 /mnt/cap/korvex-cli --json > /tmp/race.json 2>/dev/null
      fi
      grep -o '"pci":{[^}]*}' /tmp/race.json >> /tmp/race-pci.txt || echo "no pci record" >> /tmp/race-pci.txt
      n=$((n + 1))
    done
    stop $racer "the configuration racer"
    kv race_runs $n
    sort /tmp/race-pci.txt | uniq -c | while read -r line; do kv race_pci "$line"; done
    sort /tmp/race-ioperm.txt | uniq -c | while read -r line; do kv race_ioperm "$line"; done
    kv race_kernel "$(cat /tmp/racer.txt)"
  fi
  # The service's own credentials on the installed, file-capable program, as
  # systemd gives them: its user, CAP_SYS_RAWIO and CAP_SYS_ADMIN alone in the
  # bounding and ambient sets, no_new_privs.
  if [ -x /setpriv ]; then
    watched unit /setpriv --reuid=1000 --regid=1000 --clear-groups --inh-caps=+sys_rawio,+sys_admin \
      --ambient-caps=+sys_rawio,+sys_admin --bounding-set=-all,+sys_rawio,+sys_admin --no-new-privs /mnt/cap/korvex-cli
  fi
fi

# Two console tools on the one real PIIX4: with one lock directory they take
# turns and every readout is as one alone reads it; with two they drive the
# host at once and their cycles' results land in each other's readouts.
if [ -n "$regs" ]; then
  /korvex-cli --json --textfile=/tmp/ports.prom > /dev/null 2>&1
  kv ports_duration "$(sed -n 's/^korvex_readout_duration_seconds //p' /tmp/ports.prom)"
  kv alone "$(/korvex-cli --json | sed -n 's/.*"packet":\({[^}]*}\).*/\1/p')"
  mkdir -p /tmp/other-locks
  for mode in shared apart; do
    other=/run/korvex
    [ $mode = apart ] && other=/tmp/other-locks
    /korvex-cli --json --watch --interval=100 > /tmp/$mode-a.txt 2>/dev/null &
    a=$!
    /korvex-cli --json --watch --interval=100 --lock-dir=$other > /tmp/$mode-b.txt 2>/dev/null &
    b=$!
    await_lines /tmp/$mode-a.txt packet 12 $a "twelve readouts of the first tool ($mode locks)"
    await_lines /tmp/$mode-b.txt packet 12 $b "twelve readouts of the second tool ($mode locks)"
    stop $a "the first tool ($mode locks)"
    stop $b "the second tool ($mode locks)"
    for f in /tmp/$mode-a.txt /tmp/$mode-b.txt; do
      sed -n 's/.*"packet":\({[^}]*}\).*/\1/p' "$f" | while read -r line; do kv ${mode}_packet "$line"; done
    done
  done
fi

for f in /korvex-port-timing; do [ -x "$f" ] && "$f" | while read -r line; do kv "$line"; done; done

if [ -n "$regs" ]; then
  # A --watch on the ports while the driver binds: it leaves the ports for
  # good at its next readout, says so once and ends with status 3.
  /korvex-cli --watch --interval=200 > /tmp/bind.out 2> /tmp/bind.err &
  watcher=$!
  # Beside it the window's bus helper, as the window starts it, asked
  # through a FIFO held open here: it too must see the driver, by the sysfs
  # the real program watches.
  mkfifo /tmp/serve.in
  /korvex-cli --serve < /tmp/serve.in > /tmp/serve.out 2> /tmp/serve.err &
  server=$!
  exec 7> /tmp/serve.in
  echo '{"request":"start","id":1}' >&7
  echo '{"request":"readout","id":2}' >&7
  await_lines /tmp/serve.out '"id":2' 1 $server "the helper's readout before the bind"
  await_lines /tmp/bind.out VCOREA 2 $watcher "two readouts of the --watch before the bind"
  insmod /i2c-piix4.ko 2>/dev/null
  wait_for "$wait_bound" "the --watch to end once i2c-piix4 bound" ended $watcher || kill -9 $watcher
  wait $watcher
  kv bind_status $?
  kv_lines bind_err /tmp/bind.err
  echo '{"request":"readout","id":3}' >&7
  await_lines /tmp/serve.out '"id":3' 1 $server "the helper's readout after the bind"
  exec 7>&-
  wait_for "$wait_bound" "the helper to end at the end of its input" ended $server || kill -9 $server
  wait $server
  kv serve_bind_before "$(grep '"id":2' /tmp/serve.out | grep -c '"readout":{')"
  kv serve_bind_after "$(grep '"id":3' /tmp/serve.out | grep -o '"driver_bound":{[^}]*}')"
  kv serve_bind_packet "$(grep '"id":3' /tmp/serve.out | grep -c '"readout":{')"
  insmod /i2c-dev.ko 2>/dev/null
  bus=""
  for d in /sys/class/i2c-dev/i2c-*; do
    case "$(cat "$d/name")" in *PIIX4*) bus=${d##*/i2c-}; break;; esac
  done
  kv kernel_bus "$bus"
  for r in $regs; do
    kv i2cget "$r" "$(/i2cget -y "$bus" 0x2d "$r" b 2>&1)"
  done

  # The kernel owns the controller now: auto takes its adapter, and no port.
  /strace -f -e trace=ioperm -o /tmp/strace-kernel.txt /korvex-cli --json --textfile=/tmp/kernel.prom > /tmp/kernel.json 2> /tmp/kernel.err
  kv kernel_status $?
  kv kernel_json "$(cat /tmp/kernel.json)"
  kv_lines kernel_err /tmp/kernel.err
  kv kernel_ioperm "$(grep -c 'ioperm(' /tmp/strace-kernel.txt)"
  kv kernel_duration "$(sed -n 's/^korvex_readout_duration_seconds //p' /tmp/kernel.prom)"
  # Its privilege on that path (root's, all of it): the sets as numbers.
  /strace -X raw -e trace=capset,openat -o /tmp/strace-caps.txt /korvex-cli > /dev/null 2>&1
  while read -r line; do kv strace_caps "$line"; done < /tmp/strace-caps.txt
  # The package's way: the node group i2c (110 here) and 0660 as i2c-tools'
  # udev rule makes it, the tool set-group-id i2c, a user in no group. The
  # tool reads the chip and gives the group back before any input; the
  # user's own i2cget is refused.
  chgrp 110 /dev/i2c-$bus && chmod 0660 /dev/i2c-$bus
  mkdir -p /mnt/gid && mount -t tmpfs -o mode=0755 tmpfs /mnt/gid
  cp /korvex-cli /mnt/gid/korvex-cli && chown 0:110 /mnt/gid/korvex-cli && chmod 2755 /mnt/gid/korvex-cli
  /drop_to_user 65534 /mnt/gid/korvex-cli --json > /tmp/gid.json 2> /tmp/gid.err
  kv gid_status $?
  kv gid_json "$(cat /tmp/gid.json)"
  kv_lines gid_err /tmp/gid.err
  /drop_to_user 65534 /i2cget -y "$bus" 0x2d 0x20 b > /tmp/out.txt 2>&1
  kv gid_i2cget "$? $(cat /tmp/out.txt)"
  /drop_to_user 65534 /mnt/gid/korvex-cli --lock-dir=/tmp > /dev/null 2> /tmp/err.txt
  kv gid_lockdir "$? $(cat /tmp/err.txt)"
  /drop_to_user 65534 /mnt/gid/korvex-cli --watch --interval=200 > /tmp/gw.txt 2>&1 &
  pid=$!
  await_lines /tmp/gw.txt VCOREA 2 $pid "two readouts of the set-group-id --watch"
  kv gid_watch_ids "$(grep -E '^(Gid|Groups|CapEff)' /proc/$pid/status | tr '\t\n' '  ')"
  # Refused at once; a bound that fits a loaded machine ends it if it ever attached.
  kv gid_watch_dumpable "$(timeout 120 /drop_to_user 65534 /strace -p $pid -e trace=none -o /dev/null 2>&1 | head -n 1)"
  stop $pid "the set-group-id --watch"
  umount /mnt/gid
  # An unprivileged user given the device node, and nothing else.
  chmod 0666 /dev/i2c-$bus
  /drop_to_user 65534 /korvex-cli --json > /tmp/user.json 2> /tmp/user.err
  kv kernel_user_status $?
  kv kernel_user_json "$(cat /tmp/user.json)"
  kv_lines kernel_user_err /tmp/user.err
  /korvex-cli --bus=ports > /dev/null 2> /tmp/ports.err
  kv kernel_ports_status $?
  kv_lines kernel_ports_err /tmp/ports.err
  # A kernel client at 0x48: the tool leaves it alone.
  insmod /lm75.ko 2>/dev/null
  echo lm75 0x48 > /sys/bus/i2c/devices/i2c-$bus/new_device
  kv lm75_driver "$(basename "$(readlink /sys/bus/i2c/devices/$bus-0048/driver)")"
  /strace -f -e trace=ioctl -o /tmp/strace-claimed.txt /korvex-cli > /dev/null 2> /tmp/claimed.err
  kv claimed_status $?
  kv_lines claimed_err /tmp/claimed.err
  while read -r line; do kv strace_claimed "$line"; done < /tmp/strace-claimed.txt
fi
# The window, offscreen, where the guest has it: its first readout on this
# CPU, and SIGTERM, which ends it cleanly after the start-up and during it.
if [ -x /usr/bin/korvex-monitor ]; then
  export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/xdg XDG_CACHE_HOME=/tmp/xdg
  mkdir -p /tmp/xdg /tmp/wl && chmod 700 /tmp/xdg
  up() { cut -d' ' -f1 /proc/uptime; }
  # Each program once before it is measured, to its first readout (refresh):
  # under software emulation code is translated at its first run, which a
  # real CPU never does (the guest boots with norandmaps, so the libraries
  # stay where that run left them); measured cold, the first program would
  # pay for the Qt code the second then finds translated.
  /usr/bin/korvex-monitor --simulate --startup-time --lock-dir=/tmp/wl > /dev/null 2> /tmp/warm.err &
  pid=$!
  await_lines /tmp/warm.err "first readout shown" 1 $pid "the window's first readout before it is measured"
  stop $pid "the window before it is measured"
  if [ -x /bare_window ]; then
    /bare_window --startup-time > /dev/null 2> /tmp/warm.err &
    pid=$!
    await_lines /tmp/warm.err "first refresh shown" 1 $pid "the bare window's first refresh before it is measured"
    stop $pid "the bare window before it is measured"
  fi
  /usr/bin/korvex-monitor --simulate --startup-time --lock-dir=/tmp/wl > /tmp/window.out 2> /tmp/window.err &
  pid=$!
  await_lines /tmp/window.err "first readout shown" 1 $pid "the window's first readout"
  helper=$(children $pid)
  kv window_qtcore "$(grep -o '/[^ ]*libQt5Core[^ ]*' /proc/$pid/maps | head -n 1)"
  kv window_memory "$(grep VmHWM /proc/$pid/status | tr -s ' \t' ' ')"
  kv helper_memory "$(grep VmHWM /proc/$helper/status 2>/dev/null | tr -s ' \t' ' ')"
  pss() { sed -n 's/^Pss: *\([0-9]*\) kB/\1/p' "/proc/$1/smaps_rollup" 2>/dev/null; }
  kv window_pss "$(pss $pid)"
  kv helper_pss "$(pss $helper)"
  # The service's command beside the window's helper, each reading its own
  # simulated PC every 2 s: their CPU over the same ten readouts of the
  # service (its textfile's readout time changing), in nanoseconds from the
  # scheduler's count (clock ticks of 10 ms would be a sixth of the figure).
  ns() { cut -d' ' -f1 "/proc/$1/schedstat" 2>/dev/null; }
  mkdir -p /tmp/svc
  /usr/bin/korvex-cli --simulate --watch --quiet --interval=2000 --textfile=/tmp/svc/korvex.prom 2> /tmp/svc.err &
  service=$!
  read_at() { sed -n 's/^korvex_readout_timestamp_seconds //p' /tmp/svc/korvex.prom 2>/dev/null; }
  newer() { [ -n "$(read_at)" ] && [ "$(read_at)" != "$1" ]; }
  if wait_for "$wait_bound" "the service's first readout" newer ""; then
    s0=$(ns $service) h0=$(ns $helper) n=0 last=$(read_at)
    while [ $n -lt 10 ] && wait_for "$wait_bound" "the service's next readout" newer "$last"; do
      last=$(read_at)
      n=$((n + 1))
    done
    s1=$(ns $service) h1=$(ns $helper)
    # No figure where the kernel keeps no count or a program has ended:
    # an empty operand would end this shell.
    if [ -n "$s0" ] && [ -n "$h0" ] && [ -n "$s1" ] && [ -n "$h1" ]; then
      kv service_ns "$n $((s1 - s0)) $((h1 - h0))"
    fi
  fi
  kill $service
  wait $service
  stop $pid "the window"
  kv window_status $?
  while read -r line; do kv window_err "$line"; done < /tmp/window.err
  kv window_helper_left "$(pidof korvex-cli)"  # the helper's name: nothing else of that name runs now
  if [ -x /bare_window ]; then
    # The yardstick, alone as the window was: its memory at its first refresh.
    /bare_window --startup-time > /dev/null 2> /tmp/bare.err &
    pid=$!
    await_lines /tmp/bare.err "first refresh shown" 1 $pid "the bare window's first refresh"
    kv bare_pss "$(pss $pid)"
    stop $pid "the bare window"
    kv bare_status $?
    while read -r line; do kv bare_err "$line"; done < /tmp/bare.err
  fi
  # A holder keeps the SMBus lock; the helper would wait a minute for it
  # (the longest wait it takes) while the window waits for its start reply.
  # SIGTERM then ends both, before that wait could.
  mkdir -p /tmp/early
  flock /tmp/early/Access_SMBUS.HTP.Method sleep 100000 &
  holder=$!
  /usr/bin/korvex-monitor --simulate --startup-time --lock-dir=/tmp/early --lock-trace=/tmp/early/trace \
    --lock-wait=60000 > /dev/null 2> /tmp/early.err &
  pid=$!
  # The helper opens its trace just before its lock wait.
  wait_for "$wait_bound" "the window's helper to reach its lock wait" test -e /tmp/early/trace
  t0=$(up)
  stop $pid "the window during its start-up"
  kv early_status $?
  kv early_took "$(awk "BEGIN { print $(up) - $t0 }")"
  while read -r line; do kv early_err "$line"; done < /tmp/early.err
  kill $holder
fi
echo KORVEX-END
poweroff -f
