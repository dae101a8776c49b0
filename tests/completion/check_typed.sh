#!/usr/bin/env bash
# Completion as a person meets it: a real interactive bash in tmux, with
# bash-completion loaded, keys typed and Tab pressed; the line that results
# is read off the screen. An "X" typed after each Tab shows whether the
# completion ended the word with a space.
#
# Usage: check_typed.sh COMPLETION_FILE BIN_DIR   (BIN_DIR: korvex-cli, korvex-monitor)
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
completion=$1
bindir=$2
command -v tmux >/dev/null || { echo "no tmux: install tmux"; exit 1; }
[ -f /usr/share/bash-completion/bash_completion ] || { echo "no bash-completion: install bash-completion"; exit 1; }
source "$(dirname "$0")/../check.sh"
work=$(mktemp -d)
server=korvex-completion-$$
trap 'tmux -L "$server" kill-server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/sub/deeper"
touch "$work/sub/korvex.prom" "$work/sub/board.json"

tmux -L "$server" new-session -d -x 250 -y 30 \
  "env -i HOME=$work HISTFILE=/dev/null TERM=xterm PATH=$bindir:/usr/bin:/bin bash --norc --noprofile -i"
type_keys() { tmux -L "$server" send-keys -t 0 "$@"; }
screen_line() {  # the last line that holds the prompt
  tmux -L "$server" capture-pane -p -t 0 | grep '^\$ ' | tail -n 1
}
timed_out() { check "$*" 1 "its event never came"; }
source "$(dirname "$0")/../wait.sh"
# The line is read once bash has taken every key typed: the X typed last
# shows at its end (bash takes keys in order, a completion before the key
# after it), an empty prompt once C-u or Enter is done.
ends_with_x() { [ "$(screen_line)" != "$(screen_line | sed 's/X$//')" ]; }
# (the screen keeps no trailing space: an empty prompt reads "$")
prompt_empty() { [ "$(tmux -L "$server" capture-pane -p -t 0 | grep . | tail -n 1)" = '$' ]; }
type_keys "PS1='\$ '; source /usr/share/bash-completion/bash_completion; source $completion; clear" Enter
wait_for "$wait_bound" "bash's prompt" prompt_empty

typed() {  # NAME TYPED EXPECTED_LINE
  type_keys -l "$2"
  type_keys Tab
  type_keys -l X
  wait_for "$wait_bound" "the line after '$2' and Tab" ends_with_x
  local line
  line=$(screen_line)
  [ "$line" = "\$ $3" ]; check "$1" $? "typed '$2' then Tab, the line reads '$line', not '\$ $3'"
  type_keys C-u
  wait_for "$wait_bound" "an empty line after C-u" prompt_empty
}
typed "a preset after --simulate= (two match: their common part)" "korvex-cli --simulate=pi" "korvex-cli --simulate=piix4X"
typed "one preset after --simulate=, and a space" "korvex-cli --simulate=ich2-n" "korvex-cli --simulate=ich2-nochip X"
typed "a scenario file after --simulate=" "korvex-cli --simulate=$work/sub/b" "korvex-cli --simulate=$work/sub/board.json X"
typed "a directory after --textfile=, with no space" "korvex-cli --textfile=$work/su" "korvex-cli --textfile=$work/sub/X"
typed "a file after --textfile=" "korvex-cli --textfile=$work/sub/ko" "korvex-cli --textfile=$work/sub/korvex.prom X"
typed "a limits file after korvex-monitor --limits=" "korvex-monitor --limits=$work/sub/ko" "korvex-monitor --limits=$work/sub/korvex.prom X"
typed "only directories after --lock-dir=" "korvex-cli --lock-dir=$work/sub/" "korvex-cli --lock-dir=$work/sub/deeper/X"
typed "--bus is offered, waiting for its value" "korvex-cli --bu" "korvex-cli --bus=X"
typed "the modes after --bus=" "korvex-cli --bus=k" "korvex-cli --bus=kernel X"
typed "an option without a value, and a space" "korvex-cli --js" "korvex-cli --json X"
typed "korvex-monitor's own options" "korvex-monitor --st" "korvex-monitor --startup-time X"
typed "korvex-monitor has no --json" "korvex-monitor --js" "korvex-monitor --jsX"
typed "the options for tests are not offered" "korvex-cli --lock-t" "korvex-cli --lock-tX"
typed "...but their values are, once typed" "korvex-cli --lock-trace=$work/sub/ko" "korvex-cli --lock-trace=$work/sub/korvex.prom X"
# A scenario file in the directory the user is in: no "/" or "." typed first.
type_keys "cd $work/sub" Enter
wait_for "$wait_bound" "the prompt after cd" prompt_empty
typed "a scenario file of this directory after --simulate=" "korvex-cli --simulate=boa" "korvex-cli --simulate=board.json X"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
