#!/usr/bin/env bash
# The history of the Windows programs under Wine, against the Linux tgu-sim on 127.0.0.1, in a
# folder named beyond ASCII: tgu-cli.exe with --history off, a fleet of three and a single program
# recorded, listed with every form, --skip-current skipping what is current, tgu-loader.exe --demo
# leaving its record in the same file; the Linux tgu-cli lists the same records from that file,
# and tgu-cli.exe those a Linux run wrote. A PostgreSQL URL is bad input there. Skipped (exit 77)
# with the reason when the Linux build or the display is missing.
#   history_interop.sh WIN_BUILD_DIR
set -euo pipefail
# shellcheck source=scripts/sim_port.sh
source "$(dirname "$0")/../../scripts/sim_port.sh"
win_build="$1"
wine="${TGU_WINE:-wine64}"
native_build="${TGU_NATIVE_BUILD_DIR:-}"
if [ -z "$native_build" ] || [ ! -x "$native_build/cli/tgu-cli" ] || [ ! -x "$native_build/sim/tgu-sim" ]; then
  echo "skipped: TGU_NATIVE_BUILD_DIR does not name a Linux build with tgu-cli and tgu-sim" \
    "(scripts/windows.sh sets it)"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  # In CI the display is part of the stage: its absence is a failure there.
  [ "${CI:-}" = true ] && { echo "FAIL: no display for Wine's windows" >&2; exit 1; }
  echo "skipped: no display for the window (scripts/windows.sh starts Xvfb)"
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
fail() { echo "FAIL: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A user's folder named in Cyrillic with an accent: the programs' code page is UTF-8.
folder="$work/Пользователь-é"
mkdir -p "$folder/images" "$folder/loader"
firmware="$folder/fw.dvf"
head -c $((24 * 50)) /dev/urandom >"$firmware"
history="$folder/history.sqlite"
"$native_build/sim/tgu-sim" --bind 127.0.0.1 --port 0 --image-dir "$folder/images" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
port="$(sim_port "$work/sim.log")"

# tgu-cli.exe as a Windows user types it; its output without the console's CRs.
exe() {
  echo "> tgu-cli.exe $*" >&2
  local status=0
  timeout 120 "$wine" "$win_build/cli/tgu-cli.exe" "$@" >"$work/out" 2>"$work/err" || status=$?
  tr -d '\r' <"$work/out"
  tr -d '\r' <"$work/err" >&2
  return "$status"
}
aimed=(--host 127.0.0.1 --port "$port" --progress none)
whistory="$(windows_path "$history")"
wfirmware="$(windows_path "$firmware")"

exe --version | tee "$work/version"
grep -q "^SQLite 3\.[0-9.]* (built in, from Debian's source package sqlite3 " "$work/version" ||
  fail "--version names no SQLite"
exe "${aimed[@]}" --history off locate | tee "$work/locate"
[ "$(grep -c "^00A1\|^00B2\|^12AB" "$work/locate")" -eq 3 ] || fail "locate did not list three"

exe "${aimed[@]}" --history "$whistory" --quiet program --all "$wfirmware" --capture --expect 3 ||
  fail "the fleet of three failed"
exe "${aimed[@]}" --history "$whistory" --quiet program 00A1 "$wfirmware" --capture ||
  fail "the single program failed"
exe --history "$whistory" history --id 00A1 --csv | tee "$work/a1.csv"
[ "$(grep -c ',00A1,' "$work/a1.csv")" -eq 2 ] || fail "00A1 has not its two records"
head -1 "$work/a1.csv" | grep -q '^start,end,station,user,program,version,id,' || fail "no CSV header"
exe "${aimed[@]}" --history "$whistory" program --all "$wfirmware" --capture --skip-current |
  tee "$work/skip"
grep -q "0 of 3 adapters complete, 3 skipped as current" "$work/skip" ||
  grep -q "3 skipped as current" "$work/skip" || fail "--skip-current skipped not all three"

# The window, as an operator installs it, with its history in the same file.
cp "$win_build/window_win32/tgu-loader.exe" "$folder/loader/"
printf '[Net]\r\nAddress=127.0.0.1\r\n[History]\r\nDatabase=%s\r\n' "$whistory" \
  >"$folder/loader/tgu-loader.INI"
status=0
timeout 120 "$wine" "$folder/loader/tgu-loader.exe" --port "$port" --demo "$wfirmware" \
  >"$work/loader.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { tr -d '\r' <"$work/loader.log"; fail "the demonstration ended with $status"; }

exe --history "$whistory" history --csv >"$work/windows.csv"
"$native_build/cli/tgu-cli" --history "$history" history --csv >"$work/linux.csv"
cat "$work/linux.csv"
cmp "$work/windows.csv" "$work/linux.csv" || fail "the Linux tgu-cli lists other records"
grep -q ',tgu-loader,[^,]*,[0-9A-F]\{4\},[^,]*,[^,]*,[^,]*,program,' "$work/linux.csv" ||
  fail "no program record of tgu-loader.exe"
[ "$(tail -n +2 "$work/linux.csv" | grep -c ',program,')" -eq 5 ] || fail "not five program records"
"$native_build/cli/tgu-cli" --history "$history" history --latest

# The other way round: what the Linux tgu-cli writes, tgu-cli.exe lists.
linux_history="$folder/from-linux.sqlite"
"$native_build/cli/tgu-cli" --host 127.0.0.1 --port "$port" --history "$linux_history" --quiet \
  --progress none reset 00B2
"$native_build/cli/tgu-cli" --history "$linux_history" history --csv >"$work/linux2.csv"
exe --history "$(windows_path "$linux_history")" history --csv >"$work/windows2.csv"
cmp "$work/windows2.csv" "$work/linux2.csv" || fail "tgu-cli.exe lists other records"
grep -q ',00B2,.*,reset,' "$work/windows2.csv" || fail "the Linux record is not listed"

status=0
exe "${aimed[@]}" --history "postgresql://op:SECRETPW@127.0.0.1/h" locate || status=$?
[ "$status" -eq 2 ] || fail "a PostgreSQL URL gave $status, not 2"
grep -q "this build has no PostgreSQL client" "$work/err" || fail "no word on PostgreSQL"
! grep -q SECRETPW "$work/err" "$work/out" || fail "the password was shown"
echo "the history of the Windows programs and the Linux tgu-cli agree"
