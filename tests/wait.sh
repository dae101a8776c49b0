# Waiting for an event, with a bound of its own: sourced by the shell tests
# on this machine (bash) and by the emulated PCs' scripts (busybox sh, and
# dash on the booted system), so it keeps to POSIX sh.
#
# A slow or busy machine only makes an event come later, so every wait is
# for the event itself and its bound is minutes: reached, it is a fault of
# the run, named, never a cue to read on.
#
#   wait_for SECONDS WHAT COMMAND...
# runs COMMAND every 0.1 s until it succeeds (status 0). Once SECONDS have
# passed without that, it calls timed_out with "timed out after SECONDS s
# waiting for WHAT" and returns 1. A script defines timed_out to fail the
# check that the wait guards; by default the line goes to standard error.
wait_bound=${wait_bound:-300}
command -v timed_out >/dev/null 2>&1 || timed_out() { echo "$*" >&2; }
wait_for() {
  _wait_secs=$1
  _wait_what=$2
  shift 2
  _wait_end=$(( $(date +%s) + _wait_secs ))
  until "$@"; do
    if [ "$(date +%s)" -ge "$_wait_end" ]; then
      timed_out "timed out after $_wait_secs s waiting for $_wait_what"
      return 1
    fi
    sleep 0.1
  done
}

# The events the scripts wait for.
# FILE holds at least N lines matching PATTERN.
lines_at_least() {  # FILE PATTERN N
  _wait_n=$(grep -c -- "$2" "$1" 2>/dev/null)
  [ "${_wait_n:-0}" -ge "$3" ]
}
# The same, or PID has ended (then no more will come; the count is checked after).
lines_or_ended() {  # FILE PATTERN N PID
  lines_at_least "$1" "$2" "$3" || ended "$4"
}
# PID has ended (a child not yet reaped counts as ended).
ended() {  # PID
  ! kill -0 "$1" 2>/dev/null && return 0
  [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}
# FILE holds PATTERN.
holds() {  # FILE PATTERN
  grep -q -- "$2" "$1" 2>/dev/null
}

# stop PID WHAT: SIGTERM to PID, then its end, bounded; past the bound a
# named failure and SIGKILL. Returns PID's status (PID a child of this shell).
stop() {  # PID WHAT
  kill -TERM "$1" 2>/dev/null
  wait_for "$wait_bound" "$2 to end on SIGTERM" ended "$1" || kill -KILL "$1" 2>/dev/null
  wait "$1"
}
