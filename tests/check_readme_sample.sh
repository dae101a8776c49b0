#!/usr/bin/env bash
# The README's sample readout is what the console tool prints for the
# command it shows.
# Usage: check_readme_sample.sh KORVEX_CLI README
set -uo pipefail
cli=$1
readme=$2
command=$(grep -m 1 -o '^    \$ korvex-cli --simulate=[a-z0-9-]*$' "$readme" | sed 's/^    \$ //')
[ -n "$command" ] || { echo "the README shows no '\$ korvex-cli --simulate=PRESET' sample"; exit 1; }
sample=$(sed -n "/^    \\\$ $command\$/,/^\$/p" "$readme" | sed '1d;$d' | sed 's/^    //')
printed=$(cd / && "$cli" "${command#korvex-cli }" 2>&1)
[ "$sample" = "$printed" ] || { echo "the README's sample of '$command' is not what it prints:"; diff <(echo "$sample") <(echo "$printed"); exit 1; }
echo "ok: the README's sample is what '$command' prints ($(wc -l <<<"$printed") lines)"
