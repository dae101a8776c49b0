#!/usr/bin/env bash
# korvex-render takes its options as options: --help prints its usage and
# writes nothing, an unknown option is one line and status 2, and a
# directory it is given gets the pictures.
# Usage: check_render_options.sh KORVEX_RENDER
set -uo pipefail
render=$1
source "$(dirname "$0")/check.sh"
# Qt and fontconfig keep caches until the process ends, which LeakSanitizer
# would report at every run of a sanitizer build (as for the window's tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
out=$("$render" --help 2>&1); status=$?
[ $status = 0 ] && grep -q 'OUTPUT_DIR' <<<"$out" && [ -z "$(ls -A)" ]
check "--help prints the usage and writes nothing" $? "status $status, made: $(ls -A | tr '\n' ' '), said: $out"
out=$("$render" --bogus 2>&1); status=$?
[ $status = 2 ] && [ "$(wc -l <<<"$out")" = 1 ] && grep -q bogus <<<"$out" && [ -z "$(ls -A)" ]
check "an unknown option is one line and status 2" $? "status $status: $out"
out=$(QT_QPA_PLATFORM=offscreen "$render" pictures 2>&1); status=$?
[ $status = 0 ] && [ -s pictures/window-monitor.png ]
check "a directory given gets the pictures" $? "status $status: $out"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
