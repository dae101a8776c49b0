#!/usr/bin/env bash
# The window holds no hardware privilege: its executable does not even import
# the calls that ask for ports. Its spawn of the bus helper must show, so that
# an empty symbol list cannot pass.
set -euo pipefail
symbols=$(nm -D --undefined-only "$1")
grep -qw posix_spawn <<<"$symbols" || { echo "no posix_spawn import: is $1 the window?"; exit 1; }
if grep -Ew 'ioperm|iopl' <<<"$symbols"; then echo "$1 imports a port call"; exit 1; fi
echo "ok: $1 imports neither ioperm nor iopl"
