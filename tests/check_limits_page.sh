#!/usr/bin/env bash
# The example of korvex-limits(5) is a file the programs take.
# Usage: check_limits_page.sh KORVEX_CLI PAGE
set -uo pipefail
cli=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/^\.SH EXAMPLE/,/^\.SH /p' "$page" | sed -n '/^\.nf/,/^\.fi/p' | sed '1d;$d' >"$work/limits"
[ -s "$work/limits" ] || { echo "$page has no example between .nf and .fi"; exit 1; }
out=$("$cli" --simulate=ich2-still --lock-dir="$work" --limits="$work/limits" 2>&1)
status=$?
[ "$status" = 0 ] || { echo "the page's example was refused (status $status): $out"; exit 1; }
echo "ok: the example of $(basename "$page") is taken: $(grep -c . "$work/limits") lines"
