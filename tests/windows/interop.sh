#!/usr/bin/env bash
# One program built for Windows under Wine against the other built for Linux, on 127.0.0.1:
#   interop.sh windows-sim WIN_BUILD_DIR   the Linux tgu-cli against tgu-sim.exe
#   interop.sh windows-cli WIN_BUILD_DIR   tgu-cli.exe against the Linux tgu-sim
# Locate, program --capture and reset; the image must equal the file byte for byte, and the
# simulator, stopped with Ctrl-C, must print its summary. The Linux programs are taken from
# TGU_NATIVE_BUILD_DIR; without it the test is skipped (exit 77) and says so.
set -euo pipefail
# shellcheck source=scripts/sim_port.sh
source "$(dirname "$0")/../../scripts/sim_port.sh"
mode="$1"
win_build="$2"
native_build="${TGU_NATIVE_BUILD_DIR:-}"
if [ -z "$native_build" ] || [ ! -x "$native_build/cli/tgu-cli" ] || [ ! -x "$native_build/sim/tgu-sim" ]; then
  echo "skipped: TGU_NATIVE_BUILD_DIR does not name a Linux build with tgu-cli and tgu-sim" \
    "(scripts/windows.sh sets it)"
  exit 77
fi
wine="${TGU_WINE:-wine64}"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine sees the host's root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/images"
head -c $((24 * 300)) /dev/urandom >"$work/firmware.dvf"
case "$mode" in
  windows-sim)
    "$wine" "$win_build/sim/tgu-sim.exe" --bind 127.0.0.1 --port 0 \
      --image-dir "$(windows_path "$work/images")" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    cli=("$native_build/cli/tgu-cli")
    firmware="$work/firmware.dvf"
    ;;
  windows-cli)
    "$native_build/sim/tgu-sim" --bind 127.0.0.1 --port 0 --image-dir "$work/images" \
      >"$work/sim.log" 2>&1 &
    sim_pid=$!
    cli=("$wine" "$win_build/cli/tgu-cli.exe")
    firmware="$(windows_path "$work/firmware.dvf")"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

port="$(sim_port "$work/sim.log")"

run_cli() {
  echo "> tgu-cli $*"
  timeout 60 "${cli[@]}" --host 127.0.0.1 --port "$port" "$@"
}
run_cli locate
run_cli program 00A1 "$firmware" --capture --progress none
run_cli reset 00A1

kill -INT "$sim_pid"
for _ in $(seq 300); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$sim_pid" 2>/dev/null; then
  echo "FAIL: the simulator did not stop on Ctrl-C" >&2
  exit 1
fi
wait "$sim_pid" || { echo "FAIL: the simulator ended with status $?" >&2; exit 1; }
sim_pid=""
tr -d '\r' <"$work/sim.log"
grep -q "^tgu-sim stopped: " "$work/sim.log" || { echo "FAIL: no summary" >&2; exit 1; }
cmp "$work/images/00A1.bin" "$work/firmware.dvf"
echo "the image of 00A1 equals the file byte for byte"
