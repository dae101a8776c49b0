#!/usr/bin/env bash
# Every option that a program's --help lists appears in its man page, and
# every exit status it lists has its entry under EXIT STATUS.
# Usage: check_man_options.sh PROGRAM PAGE
set -uo pipefail
program=$1
page=$2
command -v man >/dev/null || { echo "skipped: no man here (Debian package man-db)"; exit 77; }
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
missing=""
for option in $("$program" --help 2>/dev/null | grep -oE '(^|[ ,])--[a-z-]+' | tr -d ' ,' | sort -u); do
  grep -qF -- "$option" <<<"$text" || missing="$missing $option"
done
# "Exit status: 0 done, 1 no known SMBus controller, ..., 8 the sensor chip ...":
# the number that starts each comma-separated item.
statuses=$("$program" --help 2>/dev/null | sed -n '/^Exit status:/,$p' | tr '\n' ' ' | sed 's/^Exit status://' |
           tr ',' '\n' | sed -n 's/^ *\([0-9][0-9]*\) .*/\1/p')
[ -n "$statuses" ] || { echo "$(basename "$program") --help lists no exit status"; exit 1; }
section=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
for status in $statuses; do
  grep -qx "\.B $status" <<<"$section" || missing="$missing exit-status-$status"
done
[ -z "$missing" ] || { echo "$page lacks$missing"; exit 1; }
wide=$("$program" --help 2>/dev/null | awk '{ if (length($0) > 80) print length($0) ": " $0 }')
[ -z "$wide" ] || { echo "$(basename "$program") --help is wider than 80 columns: $wide"; exit 1; }
echo "ok: every option and exit status ($(echo $statuses)) of $(basename "$program") --help is in $(basename "$page")"
