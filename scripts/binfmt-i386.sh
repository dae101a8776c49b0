#!/usr/bin/env bash
# Lets this amd64 machine run i386 programs through qemu-user: a binfmt_misc
# entry for 32-bit x86 ELF executables, with the F flag so that the
# interpreter is opened now and serves inside a chroot too. Debian's
# qemu-user-static registers every other architecture but this one, since an
# amd64 kernel usually runs i386 code itself (this one does not).
set -euo pipefail
entry=/proc/sys/fs/binfmt_misc/qemu-i386
[ -e "$entry" ] && exit 0
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
# The ELF header of an i386 executable: class 32-bit, little-endian, type
# EXEC or DYN (the mask lets both through), machine 3 (EM_386).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" | "${sudo[@]}" tee /proc/sys/fs/binfmt_misc/register >/dev/null
echo "binfmt: i386 programs now run through /usr/bin/qemu-i386-static"
