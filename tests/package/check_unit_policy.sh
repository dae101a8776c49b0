#!/usr/bin/env bash
# The service's restart policy as its unit file says it: which exits are
# never restarted, which are, and how often. Run on the installed unit by
# check_service.sh, and on the source tree's unit (and broken copies of it,
# which must fail) by CTest, which needs no root.
#
# Usage: check_unit_policy.sh UNIT_FILE
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
unit=$1
[ -r "$unit" ] || { echo "check_unit_policy.sh: cannot read $unit" >&2; exit 2; }
source "$(dirname "$0")/../check.sh"
key() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

prevent=" $(key RestartPreventExitStatus) "
for status in 1 2 6; do
  [ "${prevent/ $status /}" != "$prevent" ]; check "exit $status is not restarted" $? "RestartPreventExitStatus=$prevent"
done
# A driver that took the controller, or an adapter that went, ends a watch
# with 3: the next start reads the bus as it is. No start limit: systemd's
# counts an administrator's starts too and would refuse one of them. The
# check's name is made before the condition runs: a command substitution in
# it would set $? to its own status first.
interval=$(key StartLimitIntervalSec)
burst=$(key StartLimitBurst)
[ "${prevent/ 3 /}" = "$prevent" ] && [ "$interval" = 0 ]
check "exit 3 is restarted with no start limit, so no start by hand is refused" $? \
  "RestartPreventExitStatus=$prevent StartLimitIntervalSec=$interval StartLimitBurst=$burst"
# ...and not in a busy loop: a fault that lasts is tried again at a pace.
spacing=$(key RestartSec)
[ "${spacing:-0}" -ge 10 ] 2>/dev/null; check "restarts are at least 10 s apart" $? "RestartSec=$spacing"
[ "$(key Restart)" = on-failure ]; check "a failed run is restarted" $? "Restart=$(key Restart)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
