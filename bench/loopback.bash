# Shared set-up of the loopback benchmark scripts (sourced, not run: scripts/bench.sh runs only
# bench/*.sh). Expects $python to name /usr/bin/python3.

# Makes the scratch folder $work and arranges that every process whose pid is added to `pids`
# is ended and the folder removed however the script ends.
# Usage: loopback_begin NAME
loopback_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvora-$1-bench-XXXXXX")
  pids=()
  trap loopback_cleanup EXIT
  trap "exit 143" INT TERM
}

loopback_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# A port free on 127.0.0.1 for both TCP and UDP (opentracker takes both).
free_port() {
  "$python" -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.0.0.1", s.getsockname()[1])); print(s.getsockname()[1])'
}

# Starts opentracker on 127.0.0.1:PORT serving the info hashes listed in $work/tracker/wl.
# Usage: start_opentracker PORT
start_opentracker() {
  chmod 755 "$work" "$work/tracker"
  chmod 644 "$work/tracker/wl"
  local user=()
  [ "$(id -u)" -eq 0 ] && user=(-u nobody)  # as root it must drop to another user
  opentracker -i 127.0.0.1 -p "$1" -P "$1" -d "$work/tracker" "${user[@]}" -w /wl \
    >"$work/opentracker.log" 2>&1 &
  pids+=($!)
}
