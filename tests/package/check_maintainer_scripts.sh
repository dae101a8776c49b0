#!/usr/bin/env bash
# The package's maintainer scripts in a throwaway amd64 Debian 12 tree (made
# by mmdebstrap, kept in TREE for later runs), never on this machine: the
# service's user as adduser --system makes it, a login user or group of that
# name met as it is, a purge that removes only what the package made, and a
# textfile that root never makes by a path the service's user could redirect.
#
# Usage: check_maintainer_scripts.sh SOURCE_DIR TREE
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
src=$1
tree=$2
source "$(dirname "$0")/../check.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making a tree and chrooting into it needs root (CI runs as root)"
  exit 77  # a skip, not a pass: the stage says what it skipped
fi
t=$(date +%s)
if [ ! -x "$tree/usr/sbin/adduser" ] || [ ! -x "$tree/usr/bin/deb-systemd-helper" ]; then
  rm -rf "$tree"
  make_tree "$tree" "$tree.log" --variant=minbase --mode=root --include=adduser,libcap2-bin,init-system-helpers
  check "mmdebstrap made an amd64 Debian 12 tree" $? "$(tail -n 5 "$tree.log" | tr '\n' '|')"
  for f in passwd group shadow gshadow; do cp -a "$tree/etc/$f" "$tree/etc/$f.korvex-clean"; done
fi
echo "figure: the tree took $(( $(date +%s) - t )) s"
cp "$src/data/debian/postinst" "$src/data/debian/postrm" "$tree/tmp/"
in_tree() { chroot "$tree" "$@"; }
fresh() {
  for f in passwd group shadow gshadow; do cp -a "$tree/etc/$f.korvex-clean" "$tree/etc/$f"; done
  rm -rf "$tree/var/lib/korvex" "$tree/var/lib/korvex-monitor" "$tree/etc/korvex-planted" \
    "$tree/etc/systemd/system/multi-user.target.wants" "$tree/var/lib/systemd/deb-systemd-helper-enabled" \
    "$tree/lib/systemd/system/korvex-textfile.service"
}
configure() { in_tree env DPKG_MAINTSCRIPT_PACKAGE=korvex-monitor DPKG_MAINTSCRIPT_NAME=postinst sh /tmp/postinst configure "$@" > "$tree/tmp/out.txt" 2>&1; }
purge() { in_tree env DPKG_MAINTSCRIPT_PACKAGE=korvex-monitor DPKG_MAINTSCRIPT_NAME=postrm sh /tmp/postrm purge > "$tree/tmp/out.txt" 2>&1; }
said() { tr '\n' '|' < "$tree/tmp/out.txt"; }
uid_of() { in_tree getent passwd korvex | cut -d: -f3; }
gid_of() { in_tree getent group korvex | cut -d: -f3; }

fresh
configure; status=$?
file=$(in_tree stat -c '%U %G %a %F' /var/lib/korvex/korvex.prom 2>&1)
[ $status = 0 ] && [ -n "$(uid_of)" ] && [ "$(uid_of)" -lt 1000 ] && [ -n "$(gid_of)" ] && [ "$file" = "korvex korvex 644 regular empty file" ]
check "a fresh configure makes the system user korvex, its group and the empty textfile as that user" $? "status $status, uid '$(uid_of)', gid '$(gid_of)', file '$file': $(said)"
purge; status=$?
[ $status = 0 ] && [ -z "$(uid_of)" ] && [ -z "$(gid_of)" ] && [ ! -e "$tree/var/lib/korvex" ] && [ ! -e "$tree/var/lib/korvex-monitor" ] &&
  [ ! -s "$tree/tmp/out.txt" ]
check "...and a purge removes them all, saying nothing" $? "status $status, uid '$(uid_of)', gid '$(gid_of)': $(said)"

# The service's user points the textfile at a file of root's to be: root's
# configure must not make it, nor change its mode or owner.
fresh
configure
in_tree setpriv --reuid=korvex --regid=korvex --clear-groups sh -c \
  'rm -f /var/lib/korvex/korvex.prom && ln -s /etc/korvex-planted /var/lib/korvex/korvex.prom'
configure; status=$?
[ $status = 0 ] && [ ! -e "$tree/etc/korvex-planted" ]
check "a link the service's user planted leads root's configure nowhere" $? "status $status, $(ls -l "$tree/etc/korvex-planted" 2>&1): $(said)"

fresh
in_tree useradd -m -u 1501 -s /bin/bash korvex
configure; status=$?
[ $status = 1 ] && grep -q "the user korvex exists and is no system user" "$tree/tmp/out.txt" && [ "$(uid_of)" = 1501 ] &&
  [ "$(in_tree getent passwd korvex | cut -d: -f7)" = /bin/bash ]
check "a login user korvex is refused in one line (exit 1) and left as it was" $? "status $status, uid '$(uid_of)': $(said)"

# A system user that someone can log in as is no service's user.
for how in "a login shell:-s /bin/bash" "a password:-s /usr/sbin/nologin -p x1"; do
  fresh
  # shellcheck disable=SC2086
  in_tree useradd -r -M ${how#*:} -g nogroup korvex
  configure; status=$?
  [ $status = 1 ] && grep -q "the user korvex exists with a login shell or a password" "$tree/tmp/out.txt"
  check "a system user korvex with ${how%%:*} is refused in one line (exit 1)" $? "status $status: $(said)"
done

# ...and one nobody can log in as is taken as it is: no login shell, and a
# password field that no password matches (none set, or locked).
taken() {  # WHAT SHELL PASSWORD_FIELD
  fresh
  in_tree useradd -r -M -s "$2" -p "$3" -g nogroup korvex
  configure; status=$?
  [ $status = 0 ] && [ "$(in_tree stat -c %U /var/lib/korvex/korvex.prom)" = korvex ]
  check "a system user korvex with $1 is taken" $? "status $status, $(in_tree getent shadow korvex): $(said)"
}
taken "the shell /bin/false and no password" /bin/false '*'
taken "nologin and its password locked (usermod -L)" /usr/sbin/nologin '!$6$salt$hash'

fresh
in_tree useradd -r -M -s /usr/sbin/nologin -g nogroup korvex
before=$(uid_of)
configure; status=$?
[ $status = 0 ] && [ -n "$(gid_of)" ] && [ "$(in_tree stat -c %G /var/lib/korvex/korvex.prom)" = korvex ]
check "a system user korvex without its group: the group is made and the package configured" $? "status $status, gid '$(gid_of)': $(said)"
purge
[ "$(uid_of)" = "$before" ] && [ -z "$(gid_of)" ]
check "...and a purge keeps that user and removes only the group it made" $? "uid '$(uid_of)', gid '$(gid_of)': $(said)"

fresh
in_tree groupadd -g 1600 korvex
configure; status=$?
[ $status = 0 ] && [ -n "$(uid_of)" ]; check "an existing group korvex is taken" $? "status $status: $(said)"
purge
[ -z "$(uid_of)" ] && [ "$(gid_of)" = 1600 ]
check "...and a purge removes the user it made but not that group" $? "uid '$(uid_of)', gid '$(gid_of)': $(said)"
fresh

# The service: not enabled at install; enabled by an administrator, its
# link goes with a purge, as dh_installsystemd's snippets take it.
wants=/etc/systemd/system/multi-user.target.wants/korvex-textfile.service
mkdir -p "$tree/lib/systemd/system"
cp "$src/data/korvex-textfile.service" "$tree/lib/systemd/system/"
configure; status=$?
[ $status = 0 ] && [ ! -e "$tree$wants" ] && [ ! -L "$tree$wants" ]
check "a fresh install does not enable the service" $? "status $status, $(ls -l "$tree$wants" 2>&1): $(said)"
mkdir -p "$tree${wants%/*}"
ln -sf /lib/systemd/system/korvex-textfile.service "$tree$wants"  # systemctl enable, by hand
configure; status=$?
[ $status = 0 ] && [ -L "$tree$wants" ]; check "...an upgrade keeps an administrator's enable" $? "status $status: $(said)"
rm -f "$tree/lib/systemd/system/korvex-textfile.service"  # what dpkg removes
in_tree env DPKG_MAINTSCRIPT_PACKAGE=korvex-monitor DPKG_MAINTSCRIPT_NAME=postrm sh /tmp/postrm remove > "$tree/tmp/out.txt" 2>&1
purge; status=$?
[ $status = 0 ] && [ ! -L "$tree$wants" ] && [ ! -s "$tree/tmp/out.txt" ]
check "...and a purge takes its link away, saying nothing" $? "status $status, $(ls -l "$tree$wants" 2>&1): $(said)"
fresh

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
