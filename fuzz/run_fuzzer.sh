#!/usr/bin/env bash
# Runs a fuzzer for a bounded time from the seed corpus; any crash, hang or
# sanitizer report fails. New inputs go to a scratch directory; what the
# fuzzer finds goes to ARTIFACT_PREFIX (a kept place), and its path and,
# when small, the input itself are printed, so that a failure seen in CI can
# be run again: FUZZER FILE.
# Usage: run_fuzzer.sh FUZZER SEEDS SECONDS [MAX_LEN] [ARTIFACT_PREFIX]
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3 max_len=${4:-4096}
prefix=${5:-$PWD/fuzz-artifacts/}
mkdir -p "$(dirname "$prefix.")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
before=$(date +%s)
cd "$work"
set +e
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
  -artifact_prefix="$prefix" "$work" "$seeds" 2>&1 | tail -n 25
status=${PIPESTATUS[0]}
set -e
echo "corpus after the run: $(ls "$work" | wc -l) new inputs, $(ls "$seeds" | wc -l) seeds"
# What this run found, newer than its start.
for found in "$prefix"*; do
  [ -f "$found" ] && [ "$(stat -c %Y "$found")" -ge "$before" ] || continue
  echo "kept: $found ($(stat -c %s "$found") bytes); run again with: $fuzzer $found"
  if [ "$(stat -c %s "$found")" -le 512 ]; then
    echo "its input, as base64: $(base64 -w0 "$found")"
  fi
done
exit "$status"
