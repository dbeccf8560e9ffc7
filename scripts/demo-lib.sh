# Pieces both demo scripts use, sourced by them: the processes they start and stop, waiting for a
# condition, and the office server simulator. Expects $bin (the built programs) and $out (the demo's
# output folder).

pids=()
# Ends every process the demo started, the last started first; one that does not end in 15 seconds
# is killed.
stop_started() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((n = 0; n < 150; n++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((n = 0; n < seconds * 10; n++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "demo: gave up waiting for: $*" >&2
  return 1
}

control() { curl -sf -H 'Content-Type: application/json' "$@"; }

# Starts the simulator (HTTP only) with its state in $out/sim; sets $port and $sim (its base URL).
start_simulator() {
  echo "== starting the office server simulator"
  "$bin/QorOfficeSim" --https-port off --quiet --state-dir "$out/sim" --port-file "$out/sim.json" >"$out/sim.log" 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$out/sim.json"
  port=$(grep -o '"http" *: *[0-9]*' "$out/sim.json" | grep -o '[0-9]*$')
  sim=http://127.0.0.1:$port
}
