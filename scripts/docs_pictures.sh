#!/usr/bin/env bash
# Remakes the production guide's terminal pictures from real runs: tgu-cli against tgu-sim on a
# loopback address, in a tmux terminal of 120 by 40, captured in the middle of the run and at its
# end, drawn as SVG by term_svg.py.
#   scripts/docs_pictures.sh       writes docs/fleet-progress.svg, docs/station-running.svg and
#                                  docs/station-end.svg
source "$(dirname "$0")/common.sh"
tgu_build --target tgu-cli tgu-sim

stage="$(mktemp -d)"
session="tgu-docs-$$"
sim_pid=""
finish() {
  tmux kill-session -t "$session" 2>/dev/null || true
  [ -z "$sim_pid" ] || { kill -INT "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$stage"
}
trap finish EXIT
address=127.0.67.2
{ seq 100000 || true; } | head -c 48000 >"$stage/fw.dvf"
export HOME="$stage/home" PATH="$TGU_BUILD_DIR/cli:$TGU_BUILD_DIR/sim:$PATH"
mkdir -p "$HOME"

start_sim() {
  tgu-sim --bind "$address" "$@" >"$stage/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do grep -q listening "$stage/sim.log" && return 0; sleep 0.1; done
  cat "$stage/sim.log" >&2
  exit 1
}
stop_sim() { kill -INT "$sim_pid"; wait "$sim_pid" || true; sim_pid=""; }

# Runs COMMAND in a fresh terminal; captures it once GREP shows (within 60 s) into OUTPUT.
run_in_terminal() {
  tmux kill-session -t "$session" 2>/dev/null || true
  tmux new-session -d -s "$session" -x 120 -y 40 -c "$stage" "$1; echo; echo '[done]'; sleep 60"
}
capture_when() {
  local pattern="$1" output="$2" title="$3"
  for _ in $(seq 600); do
    tmux capture-pane -t "$session" -p | grep -q -- "$pattern" && break
    sleep 0.1
  done
  tmux capture-pane -t "$session" -p | grep -q -- "$pattern" || { echo "no '$pattern' on the screen" >&2; exit 1; }
  tmux capture-pane -t "$session" -e -p | python3 "$TGU_ROOT/scripts/term_svg.py" "$title" >"$output"
  echo "Saved $output"
}

start_sim --adapter a1 --adapter a2 --adapter a3 --adapter a4 --adapter a5 --adapter a6 \
  --adapter a7 --adapter a8 --ack-delay 2 --error-at 00A3=12:0040 --silent-after 00A4=40
run_in_terminal "tgu-cli --host $address --ack-timeout 1000 --quiet --progress bar program --all --capture --parallel 4 fw.dvf"
capture_when "try 2 of 5" "$TGU_ROOT/docs/fleet-progress.svg" \
  "The progress block of a fleet run of eight adapters, four at a time"
stop_sim

start_sim --adapter 00A1 --adapter 00A2 --adapter 00A3 --adapter 00A4 --silent-after 00A4=40 \
  --ack-delay 1 --appear-after 00A2=1 --appear-after 00A3=2.5 --appear-after 00A4=3
run_in_terminal "tgu-cli --host $address --ack-timeout 1000 --quiet --progress bar program --all fw.dvf --capture --watch --count 4 --batch WO-2291"
capture_when "PASS 00A2" "$TGU_ROOT/docs/station-running.svg" \
  "A station's terminal in the middle of a run: two units passed, two being programmed"
capture_when "\[done\]" "$TGU_ROOT/docs/station-end.svg" "The same station at its end: three passed, one failed"
stop_sim
