#!/usr/bin/env bash
# tgu-loader.exe --demo under Wine against a simulator on 127.0.0.1:
#   loader_demo.sh linux-sim WIN_BUILD_DIR     against the Linux tgu-sim
#   loader_demo.sh windows-sim WIN_BUILD_DIR   against tgu-sim.exe
#   loader_demo.sh error WIN_BUILD_DIR         every send fails: no one is there to press OK, so
#                                              the box's text ends the program with status 1
#                                              (and --version, first, names the program)
# The demonstration locates, captures, programs and resets the first adapter; it must end by
# itself with status 0, the simulator's image must equal the file byte for byte, and its log must
# show the capture, the complete run and the reset. Skipped (exit 77) with the reason when the
# Linux build or the display is missing.
set -euo pipefail
# shellcheck source=scripts/sim_port.sh
source "$(dirname "$0")/../../scripts/sim_port.sh"
mode="$1"
win_build="$2"
wine="${TGU_WINE:-wine64}"
native_build="${TGU_NATIVE_BUILD_DIR:-}"
if [ "$mode" = linux-sim ] && { [ -z "$native_build" ] || [ ! -x "$native_build/sim/tgu-sim" ]; }; then
  echo "skipped: TGU_NATIVE_BUILD_DIR does not name a Linux build with tgu-sim" \
    "(scripts/windows.sh sets it)"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  # In CI the display is part of the stage: its absence is a failure there.
  [ "${CI:-}" = true ] && { echo "FAIL: no display for Wine's windows" >&2; exit 1; }
  echo "skipped: no display for Wine's windows (scripts/windows.sh starts Xvfb)"
  exit 77
fi
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -KILL "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/images" "$work/loader"
# A name beyond ASCII: the path goes through the UTF-8 code page of the program's manifest.
firmware="$work/Prüfung-ß.dvf"
head -c $((24 * 200)) /dev/urandom >"$firmware"
cp "$win_build/window_win32/tgu-loader.exe" "$work/loader/"

if [ "$mode" = error ]; then
  # --version answers without a window; where SQLite is built in, its version is the next line.
  version="$(timeout 60 "$wine" "$work/loader/tgu-loader.exe" --version | tr -d '\r')"
  [[ "$(head -1 <<<"$version")" =~ ^tgu-loader\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL: --version said: $version" >&2; exit 1; }
  [ "$(wc -l <<<"$version")" -eq 1 ] || grep -q "^SQLite 3\." <<<"$version" ||
    { echo "FAIL: --version said: $version" >&2; exit 1; }
  # A name the resolver rejects without asking a name server: nothing leaves the host.
  printf '[Net]\r\nAddress=no..such-host\r\n' >"$work/loader/tgu-loader.INI"
  status=0
  timeout 60 "$wine" "$work/loader/tgu-loader.exe" \
    --demo "$(windows_path "$firmware")" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  tr -d '\r' <"$work/err.txt"
  [ "$status" -eq 1 ] || { echo "FAIL: status $status, not 1" >&2; exit 1; }
  grep -q "^tgu-loader: Socket Error # " "$work/err.txt" || { echo "FAIL: no error text" >&2; exit 1; }
  exit 0
fi
case "$mode" in
  linux-sim)
    "$native_build/sim/tgu-sim" --bind 127.0.0.1 --port 0 --image-dir "$work/images" \
      >"$work/sim.log" 2>&1 &
    ;;
  windows-sim)
    "$wine" "$win_build/sim/tgu-sim.exe" --bind 127.0.0.1 --port 0 \
      --image-dir "$(windows_path "$work/images")" >"$work/sim.log" 2>&1 &
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
sim_pid=$!

port="$(sim_port "$work/sim.log")"

# The window as an operator installs it: the program and its INI file in a folder of their own.
printf '[Net]\r\nAddress=127.0.0.1\r\n' >"$work/loader/tgu-loader.INI"
status=0
# What the window does not know (a shortcut's /S) is named on the console and changes nothing.
timeout 120 "$wine" "$work/loader/tgu-loader.exe" --port "$port" /S \
  --demo "$(windows_path "$firmware")" >"$work/loader.log" 2>&1 || status=$?
tr -d '\r' <"$work/loader.log" >"$work/log.txt"
cat "$work/log.txt"
[ "$status" -eq 0 ] || { echo "FAIL: the demonstration ended with status $status" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }
grep -qx "tgu-loader: ignored (not an option of the window): /S" "$work/log.txt" ||
  fail "no line about the argument /S"
grep -q "in loader mode" "$work/log.txt" || fail "no adapter reported loader mode (Capture)"
grep -qx "Programming Complete" "$work/log.txt" || fail "the run did not complete"
! grep -q "Out of Sequence\|\*\*ERROR" "$work/log.txt" || fail "the run logged an error"
# After Reset TGU the last status report (each ends with a line of underscores) is the
# programmed adapter's, out of loader mode.
last_report="$(awk '/^_+$/ { last = block; block = ""; next } { block = block $0 "\n" }
                    END { printf "%s", last }' "$work/log.txt")"
grep -q "^TGU Status: *0000$" <<<"$last_report" || fail "no report out of loader mode after Reset"
programmed="$(sed -n 's/^TGU ID: *//p' <<<"$last_report")"

image="$work/images/$programmed.bin"
[ -f "$image" ] || fail "the simulator kept no image for $programmed"
cmp "$firmware" "$image" || fail "the image differs from the file"
echo "programmed byte-exact and reset: $programmed"
