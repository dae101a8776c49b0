#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not yet
# installed: one apt-get update, then one apt-get install of only those.
set -euo pipefail

# PKG or PKG:ARCH: installed for that architecture (the machine's own by
# default), or for all. By name and architecture: once a package is there
# for i386 too, `dpkg -s PKG` refuses the name as ambiguous.
installed() {
  local name=${1%%:*} arch=${1#*:}
  [ "$arch" = "$1" ] && arch=$(dpkg --print-architecture)
  dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null | grep -qE "^($arch|all) install ok installed$"
}
missing=()
for pkg in "$@"; do
  installed "$pkg" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "deps: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
fi
# Packages of another architecture (name:i386) need it added to dpkg first;
# the machine's own packages stay as they are.
for pkg in "${missing[@]}"; do
  arch=${pkg#*:}
  [ "$arch" = "$pkg" ] && continue
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
# Packages such as prometheus start system services when installed; the tests
# start their own instances on 127.0.0.1, so nothing may start here.
policy=/usr/sbin/policy-rc.d
made_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  made_policy=true
fi
trap '$made_policy && "${sudo[@]}" rm -f "$policy"' EXIT
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
