#!/usr/bin/env bash
# The package installed, checked as a user meets it, removed and purged
# again, inside the throwaway Debian tree that check_package.sh runs it in
# (never on the machine that runs the tests).
#
# Usage: check_installed.sh PACKAGE.deb SOURCE_DIR   (as root, in the tree)
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
deb=$1
src=$2
source "$(dirname "$0")/../check.sh"
work=$(mktemp -d)
trap 'dpkg -P korvex-monitor >/dev/null 2>&1; rm -rf "$work"' EXIT

install_out=$(dpkg -i "$deb" 2>&1); status=$?
[ $status = 0 ]; check "dpkg -i installs it" $? "$install_out"
grep -q "gave /usr/bin/korvex-cli the capabilities cap_sys_rawio and cap_sys_admin" <<<"$install_out"
check "postinst says in one line what it did" $? "$install_out"
caps=$(getcap /usr/bin/korvex-cli /usr/bin/korvex-monitor 2>&1)
[ "$caps" = "/usr/bin/korvex-cli cap_sys_rawio,cap_sys_admin=ep" ]; check "getcap shows the capabilities on the helper alone" $? "$caps"
modes=$(stat -c '%n %U %G %a' /usr/bin/korvex-cli /usr/bin/korvex-monitor)
[ "$modes" = "$(printf '/usr/bin/korvex-cli root i2c 2755\n/usr/bin/korvex-monitor root root 755')" ]
check "the helper alone is set-group-id i2c" $? "$modes"
[ "$(grep -v '^#' /usr/lib/modules-load.d/korvex-monitor.conf)" = i2c-dev ]
check "i2c-dev loads at every boot (modules-load.d)" $? "$(cat /usr/lib/modules-load.d/korvex-monitor.conf 2>&1)"
# Under the group too the run is a secure one: the test options are refused,
# and the group is given back before any input is read.
out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/korvex-cli --simulate --hwmon-device=/tmp --bus=hwmon 2>&1); status=$?
[ $status = 2 ] && grep -q "refused while this program holds a file capability" <<<"$out"
check "under its group and capability --hwmon-device is refused, exit 2" $? "status $status: $out"

bash "$src/tests/package/check_service.sh" > "$work/service.txt" 2>&1; status=$?
# (the status first: a $(...) in check's words would set $? before it is read)
check "the service as the package installs it: $(tail -n 1 "$work/service.txt")" $status "$(grep FAILED "$work/service.txt" | tr '\n' '|')"
sed -n 's/^figure: /figure (service): /p; s/^FAILED: /FAILED (service): /p' "$work/service.txt"

out=$(cd / && PATH=/usr/bin:/bin korvex-cli --simulate 2>&1); status=$?
[ $status = 0 ] && grep -qx "VCOREA : 1.74" <<<"$out"; check "korvex-cli --simulate from PATH prints its readout" $? "status $status: $out"
# For a user whom its file capability raises, the run is a secure one (for
# root it raises nothing): the test options are refused.
out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/korvex-cli --simulate --lock-dir="$work" 2>&1); status=$?
[ $status = 2 ] && [ "$(wc -l <<<"$out")" = 1 ] && grep -q "refused while this program holds a file capability" <<<"$out"
check "under its capability --lock-dir is refused in one line, exit 2" $? "status $status: $out"
# Each of the four options for tests, alone: refused in the one line, exit 2.
for option in --lock-dir="$work" --lock-trace="$work/trace" --hwmon-device=/tmp --i2c-device=/dev/i2c-0; do
  out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/korvex-cli "$option" 2>&1); status=$?
  [ $status = 2 ] && [ "$(wc -l <<<"$out")" = 1 ] && grep -q "refused while this program holds a file capability" <<<"$out"
  check "under its capability ${option%%=*} alone is refused in one line, exit 2" $? "status $status: $out"
done
out=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/korvex-cli --simulate --lock-wait=100 2>&1); status=$?
[ $status = 0 ]; check "...but --lock-wait is allowed: it only says how long the program waits" $? "status $status: $out"
# The window passes the option on; its helper's own line reaches the window.
out=$(cd / && QT_QPA_PLATFORM=offscreen setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/korvex-monitor \
      --simulate --lock-dir="$work" 2>&1); status=$?
[ $status = 2 ] && grep -q "^korvex-monitor: --lock-dir, --lock-trace, --hwmon-device and --i2c-device are for tests, and refused while this program holds a file capability" <<<"$out"
check "...and the window says the helper's own refusal, exit 2" $? "status $status: $out"

for page in korvex-cli.1 korvex-monitor.1 korvex-scenario.5 korvex-limits.5; do
  section=${page##*.}
  file=/usr/share/man/man$section/$page.gz
  [ -f "$file" ]; check "the man page $page is installed" $? "$file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ]; check "man renders $page without warnings" $? "$warnings"
done
# Every option that --help lists is in the page.
for program in korvex-cli korvex-monitor; do
  page=$(MANWIDTH=200 man -l "/usr/share/man/man1/$program.1.gz" 2>/dev/null | col -b)
  missing=""
  for option in $("$program" --help 2>/dev/null | grep -oE '(^|[ ,])--[a-z-]+' | tr -d ' ,' | sort -u); do
    grep -qF -- "$option" <<<"$page" || missing="$missing $option"
  done
  [ -z "$missing" ]; check "every option of $program --help is in its man page" $? "missing:$missing"
done

completion=/usr/share/bash-completion/completions/korvex-cli
bash -n "$completion"; check "the completion script loads in bash -n" $? ""
[ -f /usr/share/bash-completion/completions/korvex-monitor ]; check "...and is there for korvex-monitor too" $? ""
# Typed in a real interactive bash, against the installed programs.
bash "$src/tests/completion/check_typed.sh" "$completion" /usr/bin > "$work/typed.txt" 2>&1; status=$?
check "completion typed with Tab in bash: $(tail -n 1 "$work/typed.txt")" $status "$(grep FAILED "$work/typed.txt" | tr '\n' '|')"

dpkg -L korvex-monitor > "$work/files.txt"
dpkg -r korvex-monitor > "$work/remove.txt" 2>&1; check "dpkg -r removes it" $? "$(cat "$work/remove.txt")"
left=""
while read -r path; do
  [ -f "$path" ] || [ -L "$path" ] && left="$left $path"
done < "$work/files.txt"
[ -z "$left" ]; check "no file of the package is left behind" $? "left:$left"
# Removed, its service's user and readings stay, as Debian keeps state until
# a purge; purged, both go.
getent passwd korvex >/dev/null && [ -d /var/lib/korvex ]; check "dpkg -r keeps the user korvex and /var/lib/korvex" $? ""
dpkg -P korvex-monitor > "$work/purge.txt" 2>&1; check "dpkg -P purges it" $? "$(cat "$work/purge.txt")"
! getent passwd korvex >/dev/null && ! getent group korvex >/dev/null && [ ! -e /var/lib/korvex ]
check "...and with it the user korvex, its group and /var/lib/korvex" $? "$(getent passwd korvex) $(ls -d /var/lib/korvex 2>&1)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
