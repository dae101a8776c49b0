# A port on 127.0.0.1 nobody listens on yet; the program's own start then
# says whether it got it. Sourced by the tests that start a server.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}
