#!/usr/bin/env bash
# The policy check can fail: each broken copy of the unit must be refused.
# Usage: check_unit_policy_fails.sh UNIT_FILE
set -uo pipefail
unit=$1
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/../check.sh"
broken() {  # NAME SED_EXPRESSION
  sed "$2" "$unit" > "$work/unit"
  ! cmp -s "$unit" "$work/unit"; check "$1: the copy differs from the unit" $? "the expression changed nothing"
  ! bash "$here/check_unit_policy.sh" "$work/unit" > "$work/out" 2>&1
  check "$1: refused" $? "$(tr '\n' '|' < "$work/out")"
}
bash "$here/check_unit_policy.sh" "$unit" > "$work/out" 2>&1; check "the unit itself passes" $? "$(tr '\n' '|' < "$work/out")"
broken "exit 3 never restarted" 's/^RestartPreventExitStatus=.*/RestartPreventExitStatus=1 2 3 6/'
broken "five starts in ten minutes" 's/^StartLimitIntervalSec=.*/StartLimitIntervalSec=600\nStartLimitBurst=5/'
broken "restarted at once" 's/^RestartSec=.*/RestartSec=0/'
broken "exit 6 restarted" 's/^RestartPreventExitStatus=.*/RestartPreventExitStatus=1 2/'
broken "no restart" 's/^Restart=.*/Restart=no/'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
