# shellcheck shell=bash
# sim_port LOG: waits (up to 30 s) for the line a tgu-sim started with --port 0 writes to LOG and
# prints the port it took; on no such line, shows LOG on standard error and fails.
sim_port() {
  local log="$1" port="" _
  for _ in $(seq 300); do
    port="$(sed -n 's/^tgu-sim listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | tr -d '\r')"
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    cat "$log" >&2
    echo "FAIL: the simulator did not start" >&2
    return 1
  fi
  echo "$port"
}
