#!/usr/bin/env bash
# The service as the installed package leaves it: its unit checked by
# systemd-analyze, its command run with the unit's own credentials (user,
# groups, capabilities; this machine has no systemd as its init to start it),
# and Debian's node_exporter, unchanged and as its own user, serving the
# readings through the link in its textfile directory.
#
# Usage: check_service.sh   (after the package is installed; as root)
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
unit=/usr/lib/systemd/system/korvex-textfile.service
source "$(dirname "$0")/../check.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
key() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
timed_out() { check "$*" 1 "its event never came"; }
source "$(dirname "$0")/../wait.sh"

# The user of its own, and the lock directory only root can change.
entry=$(getent passwd korvex)
IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
[ -n "$entry" ] && [ "$uid" -lt 1000 ] && [ "$home" = /nonexistent ] && [ "${shell##*/}" = nologin ] &&
  [ "$(getent group "$gid" | cut -d: -f1)" = korvex ]
check "the package made the system user korvex, with a group of its own and no login" $? "'$entry'"
getent group i2c >/dev/null; check "the group i2c is there for the unit's SupplementaryGroups" $? "no group i2c"
modes="$(stat -c '%U %a' /run/korvex) $(stat -c '%U %a' /run/korvex/Access_SMBUS.HTP.Method) $(stat -c '%U %a' /run/korvex/Access_ISABUS.HTP.Method)"
[ "$modes" = "root 755 root 644 root 644" ]; check "the tmpfiles entry made /run/korvex (root's, 0755) and both locks (0644)" $? "$modes"

# The unit file itself.
verify=$(systemd-analyze verify "$unit" 2>&1)
[ -z "$verify" ]; check "systemd-analyze verify finds nothing to say of the unit" $? "$verify"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "figure: systemd-analyze security --offline=yes: exposure $exposure"
[ -n "$exposure" ] && awk "BEGIN { exit !($exposure <= 2.5) }"; check "its exposure is at most 2.5 ($exposure)" $? "'$exposure'"
policy=$(bash "$(dirname "$0")/check_unit_policy.sh" "$unit" 2>&1); status=$?
echo "$policy" | grep -v ' passed, '
check "the unit's restart policy: $(tail -n 1 <<<"$policy")" $status "$(grep FAILED <<<"$policy" | tr '\n' '|')"

# The unit's command with the unit's credentials. Here there is no known
# controller: the real run exits 1, which the unit does not restart.
read -r -a command <<<"$(key ExecStart)"
groups=$(key SupplementaryGroups)
as_unit=(setpriv --reuid="$(key User)" --regid="$(key Group)" --groups="$groups" --inh-caps=+sys_rawio,+sys_admin
         --ambient-caps=+sys_rawio,+sys_admin --bounding-set=-all,+sys_rawio,+sys_admin --no-new-privs)
out=$(cd / && "${as_unit[@]}" "${command[@]}" 2>&1); status=$?
[ $status = 1 ]; check "the unit's command as the unit runs it: exit 1 on a machine without the controller, one line" $? "status $status: $out"
echo "figure: the unit's command here: status $status: $out"

# Every system call the command makes is one its filter lets through: a call
# the filter refuses would fail the service where nothing here would see it.
expand() {  # a group of systemd's, or a call, as the calls it stands for
  case "$1" in
    @*) systemd-analyze syscall-filter "$1" 2>/dev/null | sed -n '2,$p' | sed 's/^ *//' | grep -v '^#' |
          while read -r word; do [ -n "$word" ] && expand "$word"; done ;;
    *) echo "$1" ;;
  esac
}
allowed=$(grep '^SystemCallFilter=[^~]' "$unit" | cut -d= -f2- | tr ' ' '\n' | while read -r w; do [ -n "$w" ] && expand "$w"; done | sort -u)
denied=$(grep '^SystemCallFilter=~' "$unit" | cut -d~ -f2- | tr ' ' '\n' | while read -r w; do [ -n "$w" ] && expand "$w"; done | sort -u)
mkdir -p "$work/calls"
# The watch's calls until its second textfile is written (the first is
# renamed into place, so its inode changes at each write).
(cd / && exec strace -f -qq -o "$work/calls/sim" "${command[@]/--textfile=*/--textfile=$work/calls/k.prom}" \
   --simulate=ich2-still --interval=200) > /dev/null 2>&1 &
watch=$!
wait_for "$wait_bound" "the unit's command to write its textfile" test -s "$work/calls/k.prom"
first=$(stat -c %i "$work/calls/k.prom" 2>/dev/null)
rewritten() { [ "$(stat -c %i "$work/calls/k.prom" 2>/dev/null)" != "$first" ]; }
wait_for "$wait_bound" "the unit's command to write its textfile again" rewritten
# strace holds the stop signals while it writes to a file (-o): the command
# under it is stopped, and strace ends with it.
kill -TERM $(cat /proc/"$watch"/task/*/children 2>/dev/null) 2>/dev/null
wait_for "$wait_bound" "the unit's command under strace to end on SIGTERM" ended "$watch" || kill -KILL "$watch"
wait "$watch"
(cd / && strace -f -qq -o "$work/calls/real" "${command[@]/--textfile=*/--textfile=$work/calls/k.prom}") > /dev/null 2>&1
used=$(cat "$work/calls/sim" "$work/calls/real" | grep -oE '^[0-9]+ +[a-z_0-9]+\(' | awk '{print $2}' | tr -d '(' | sort -u)
refused=$(comm -23 <(echo "$used") <(comm -23 <(echo "$allowed") <(echo "$denied")) | tr '\n' ' ')
kinds=$(wc -w <<<"$used")
[ -n "$used" ] && [ -z "$refused" ]
check "every system call of the unit's command ($kinds kinds) passes its SystemCallFilter" $? "refused: $refused"

# node_exporter as Debian installs it: its own user, its default textfile
# directory, where the package's link leads to the file the service writes.
source "$(dirname "$0")/../free_port.sh"
port=$(free_port)
setpriv --reuid=prometheus --regid=prometheus --init-groups prometheus-node-exporter --collector.disable-defaults \
  --collector.textfile --web.listen-address="127.0.0.1:$port" > "$work/node-exporter.log" 2>&1 &
pids+=($!)
scrape() { curl -sf "http://127.0.0.1:$port/metrics" 2>/dev/null; }
listening() { scrape > /dev/null; }
wait_for "$wait_bound" "node_exporter to listen on 127.0.0.1:$port" listening
before=$(scrape)
grep -qx 'node_textfile_scrape_error 0' <<<"$before"
check "before the service first runs, node_exporter reads the link without an error" $? "$(grep textfile <<<"$before" | tr '\n' '|') $(tail -n 3 "$work/node-exporter.log")"

# The same command on the simulated PC (its readings are known), as the unit's user.
(cd / && exec "${as_unit[@]}" "${command[@]}" --simulate=ich2-still --interval=500) > "$work/service.log" 2>&1 &
pids+=($!)
served() { scrape | grep -q '^korvex_voltage_volts{label="VCOREA",sensor="Volt1"}'; }
wait_for "$wait_bound" "node_exporter to serve the unit's readings" served
after=$(scrape)
grep -qx 'korvex_voltage_volts{label="VCOREA",sensor="Volt1"} 1.744' <<<"$after" &&
  grep -qx 'korvex_fan_rpm{label="Fan 1",sensor="Fan1"} 4500' <<<"$after" && grep -qx 'node_textfile_scrape_error 0' <<<"$after"
check "Debian's node_exporter, unchanged, serves the readings the unit's command writes" $? \
  "$(grep -E '^korvex_(voltage|fan)|textfile' <<<"$after" | head -n 5 | tr '\n' '|') service: $(cat "$work/service.log")"
owner=$(stat -c '%U %a' /var/lib/korvex/korvex.prom)
[ "$owner" = "korvex 644" ]; check "the file is the service user's, mode 0644" $? "$owner"
ls_ne=$(stat -c '%U %a' /var/lib/prometheus/node-exporter)
[ "$ls_ne" = "root 755" ]; check "node_exporter's directory is left as Debian made it" $? "$ls_ne"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
