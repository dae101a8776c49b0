#!/usr/bin/env bash
# korvex-scenario(5) holds every key the scenario parser accepts, each as an
# entry of its own, and marks each key the parser requires.
# Usage: check_scenario_page.sh PARSER_SOURCE PAGE
set -uo pipefail
source=$1
page=$2
# The keys of only_keys(..., {"a", "b", ...}) and of required(..., "key").
accepted=$(grep -o 'only_keys([^{]*{[^}]*}' "$source" | grep -o '"[a-z_]*"' | tr -d '"' | sort -u)
required=$(grep -o 'required([^)]*"[a-z_]*")' "$source" | grep -o '"[a-z_]*")$' | tr -d '")' | sort -u)
[ -n "$accepted" ] && [ -n "$required" ] || { echo "found no keys in $source"; exit 1; }
# Entry lines of the page: ".B key" or ".BR key " (required...)"" after a .TP.
entries=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page")
missing=""
unmarked=""
for key in $accepted; do
  grep -qE "^\.BR? $key( |$)" <<<"$entries" || missing="$missing $key"
done
for key in $required; do
  grep -qE "^\.BR $key \" \(required" <<<"$entries" || unmarked="$unmarked $key"
done
[ -z "$missing" ] || { echo "$page has no entry for:$missing"; exit 1; }
[ -z "$unmarked" ] || { echo "$page does not mark as required:$unmarked"; exit 1; }
echo "ok: $(wc -w <<<"$accepted") keys, $(wc -w <<<"$required") of them required, each in $(basename "$page")"
