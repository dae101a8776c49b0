#!/usr/bin/env bash
# Every option that a program's --help lists appears in its man page.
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
[ -z "$missing" ] || { echo "$page lacks$missing"; exit 1; }
echo "ok: every option of $(basename "$program") --help is in $(basename "$page")"
