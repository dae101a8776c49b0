#!/usr/bin/env bash
# Runs a fuzzer for a bounded time from the seed corpus; any crash,
# hang or sanitizer report fails. New inputs go to a scratch directory.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3 max_len=${4:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
  "$work" "$seeds" 2>&1 | tail -n 25
status=${PIPESTATUS[0]}
echo "corpus after the run: $(ls "$work" | wc -l) new inputs, $(ls "$seeds" | wc -l) seeds"
exit "$status"
