# The shell tests' bookkeeping, sourced by each: every check counted and
# said as it goes ("ok: ..." or "FAILED: ... (detail)"), for the closing line
# "N passed, N failed" that each prints.
passed=0
failed=0
check() {  # name, condition result (0 = ok), detail
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1 ($3)"; fi
}

# make_tree TREE LOG MMDEBSTRAP_OPTION...: a Debian 12 tree made by
# mmdebstrap from this machine's own apt sources (deb822 where it has them),
# its log in LOG.
make_tree() {
  local tree=$1 log=$2 sources
  shift 2
  sources=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [ -n "$sources" ] || sources=$(grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
  mmdebstrap --quiet "$@" bookworm "$tree" - <<<"$sources" > "$log" 2>&1
}
