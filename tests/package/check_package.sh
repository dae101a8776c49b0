#!/usr/bin/env bash
# The Debian package: lintian here (it only reads the file), then installed,
# checked as a user would meet it, removed and purged inside a throwaway
# amd64 Debian 12 tree made by mmdebstrap (kept in TREE for later runs), so
# that a Korvex installed on this machine, its state and a run beside this
# one are left alone: the machine's package set is the same after as before.
#
# Usage: check_package.sh PACKAGE.deb SOURCE_DIR TREE
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
deb=$1
src=$2
tree=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making a tree and installing the package into it needs root (CI runs as root)"
  exit 77  # a skip, not a pass: the stage says what it skipped
fi
source "$(dirname "$0")/../check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host_state() {  # what a run must not change on this machine
  dpkg-query -W -f '${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' | sort
  getent passwd korvex; getent group korvex
  # owner and mode only: a Korvex installed here may be writing its readings meanwhile
  stat -c '%n %U %G %a' /var/lib/korvex /run/korvex 2>/dev/null
}
host_state > "$work/host-before.txt"

echo "figure: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1
errors=$(grep -cE '^[EW]: ' "$work/lintian.txt" || true)
[ "$errors" = 0 ]; check "lintian: no errors or warnings" $? "$(tr '\n' '|' < "$work/lintian.txt")"
sed 's/^/lintian: /' "$work/lintian.txt"
# Each commit's package a newer version than the last, from any clone: the
# version is the commit's own time, which a shallow clone has too.
version=$(dpkg-deb -f "$deb" Version)
if git -C "$src" rev-parse HEAD > /dev/null 2>&1; then
  when=$(TZ=UTC git -C "$src" log -1 --date=format-local:%Y%m%d.%H%M%S --format=%cd)
  [ "$version" = "1.10+git$when.$(git -C "$src" rev-parse --short=7 HEAD)" ] &&
    dpkg --compare-versions "$version" gt "1.10+git$(TZ=UTC date -d "@$(( $(git -C "$src" log -1 --format=%ct) - 1 ))" +%Y%m%d.%H%M%S).fffffff" &&
    dpkg --compare-versions "$version" gt 1.10
  check "its version $version is its commit's time" $? "$version"
fi

# The package's own dependencies, from its control file, and what the checks
# use: systemd's tools (not as init), node_exporter, man, completion in tmux.
t=$(date +%s)
depends=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/ //g')
include="$depends,systemd,prometheus-node-exporter,curl,man-db,bash-completion,tmux,strace,util-linux"
if [ ! -x "$tree/usr/bin/prometheus-node-exporter" ] || [ "$(cat "$tree.include" 2>/dev/null)" != "$include" ]; then
  rm -rf "$tree"
  make_tree "$tree" "$tree.log" --variant=minbase --mode=root --include="$include"
  check "mmdebstrap made an amd64 Debian 12 tree" $? "$(tail -n 5 "$tree.log" | tr '\n' '|')"
  echo "$include" > "$tree.include"
fi
echo "figure: the tree took $(( $(date +%s) - t )) s"

# In a mount namespace of its own, so that nothing stays mounted if the run
# is cut short: the machine's /dev (ptys for tmux), a /proc and /sys, an
# empty /run as at boot, and the sources read-only.
cp "$deb" "$tree/tmp/korvex-monitor.deb"
mkdir -p "$tree/tmp/korvex-src"
t=$(date +%s)
unshare --mount --fork sh -c '
  tree=$1 src=$2
  mount --rbind /dev "$tree/dev" && mount -t proc proc "$tree/proc" && mount -t sysfs sys "$tree/sys" &&
    mount -t tmpfs tmpfs "$tree/run" && mount --bind -o ro "$src" "$tree/tmp/korvex-src" || exit 1
  chroot "$tree" sh -c "dpkg -P korvex-monitor >/dev/null 2>&1; exec bash /tmp/korvex-src/tests/package/check_installed.sh /tmp/korvex-monitor.deb /tmp/korvex-src"
' sh "$tree" "$(cd "$src" && pwd)" > "$work/installed.txt" 2>&1
status=$?
cat "$work/installed.txt"
read -r inner_passed inner_failed < <(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$work/installed.txt" | tail -n 1)
passed=$((passed + ${inner_passed:-0}))
failed=$((failed + ${inner_failed:-0}))
[ "$status" = 0 ] || [ "${inner_failed:-0}" != 0 ]
check "the checks in the tree ran to their end" $? "status $status: $(tail -n 3 "$work/installed.txt" | tr '\n' '|')"
echo "figure: install, checks, remove and purge in the tree took $(( $(date +%s) - t )) s"
rm -f "$tree/tmp/korvex-monitor.deb"

host_state > "$work/host-after.txt"
diff "$work/host-before.txt" "$work/host-after.txt" > "$work/host-diff.txt"
check "this machine's packages, the user korvex and its directories are as they were" $? "$(tr '\n' '|' < "$work/host-diff.txt")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
