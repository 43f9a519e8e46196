#!/usr/bin/env bash
# Remakes the README's pictures of the window: a demonstration run (Locate, Capture, Select,
# Program) against the simulator, drawn by a real X server (Xvfb), saved once programming is
# complete.
#   scripts/screenshot.sh [OUTPUT.png]             the Qt window (default: docs/window.png)
#   scripts/screenshot.sh --windows [OUTPUT.png]   tgu-loader.exe under Wine
#                                                  (default: docs/window-windows.png)
#   scripts/screenshot.sh --station [OUTPUT.png]   the station page of tgu-cli serve in headless
#                                                  chromium, a station at work on arriving
#                                                  simulated units (default: docs/station-page.png)
# The window runs as an installed copy would, for a user "operator": its INI file is in
# ~/.config/tgu-loader and the firmware in ~/firmware. That home is /home/operator in a private
# mount namespace of this script (an empty /home of its own, nothing of the machine's touched), so
# no path of the build machine shows in the picture. Where no mount namespace can be made, the
# home is a temporary folder and its path shows instead. The Windows window runs in a Wine prefix
# of its own from C:\TGU, beside its INI file, with the firmware in C:\Firmware; it needs the
# Windows build (./test --windows) and tgu-sim from the Linux one.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sim_port.sh"

if [ "${1:-}" = "--windows" ]; then
  shift
  tgu_install_missing xvfb xauth wine64 netpbm
  windows_build="${TGU_WINDOWS_BUILD_DIR:-$TGU_ROOT/build-windows}"
  if [ ! -f "$windows_build/build.ninja" ]; then
    echo "No Windows build in $windows_build: run ./test --windows first" >&2
    exit 1
  fi
  cmake --build "$windows_build" --target tgu-loader
  tgu_build --target tgu-sim
  output="$(realpath -m "${1:-$TGU_ROOT/docs/window-windows.png}")"
  stage="$(mktemp -d)"
  export WINEPREFIX="$stage/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export PATH="/usr/lib/wine:$PATH"
  sim_pid=""
  finish() {
    [ -z "$sim_pid" ] || { kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
    wineserver -k 2>/dev/null || true
    rm -rf "$stage"
  }
  trap finish EXIT
  "$TGU_BUILD_DIR/sim/tgu-sim" --bind 127.0.0.1 --port 0 >"$stage/sim.log" 2>&1 &
  sim_pid=$!
  port="$(sim_port "$stage/sim.log")"
  # The prefix is made, and the picture taken, on the same X server.
  cat >"$stage/inside.sh" <<'INSIDE'
set -euo pipefail
stage="$1"
build="$2"
port="$3"
wine64 wineboot --init >/dev/null 2>&1 || true
drive_c="$WINEPREFIX/drive_c"
mkdir -p "$drive_c/TGU" "$drive_c/Firmware"
cp "$build/window_win32/tgu-loader.exe" "$drive_c/TGU/"
printf '[Net]\r\nAddress=127.0.0.1\r\n' >"$drive_c/TGU/tgu-loader.INI"
head -c $((24 * 512)) /dev/urandom >"$drive_c/Firmware/adapter.dvf"
cd "$drive_c/TGU"
wine64 'C:\TGU\tgu-loader.exe' --port "$port" --demo 'C:\Firmware\adapter.dvf' \
  --screenshot 'C:\window.bmp' >"$stage/window.log" 2>&1 || { cat "$stage/window.log" >&2; exit 1; }
wineserver -w
INSIDE
  env -u WAYLAND_DISPLAY xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    bash "$stage/inside.sh" "$stage" "$windows_build" "$port"
  bmptopnm "$WINEPREFIX/drive_c/window.bmp" 2>/dev/null | pnmtopng >"$output"
  echo "Saved $output"
  exit 0
fi

if [ "${1:-}" = "--station" ]; then
  shift
  tgu_build --target tgu-cli tgu-sim
  output="$(realpath -m "${1:-$TGU_ROOT/docs/station-page.png}")"
  # The page test's own fixture, with more units, slower acknowledgements and one that fails.
  /usr/bin/python3 "$TGU_ROOT/tests/web/station_page_test.py" --cli "$TGU_BUILD_DIR/cli/tgu-cli" \
    --sim "$TGU_BUILD_DIR/sim/tgu-sim" --screenshot "$output"
  exit 0
fi

tgu_install_missing xvfb xauth
tgu_build --target tgu-loader tgu-sim

output="$(realpath -m "${1:-$TGU_ROOT/docs/window.png}")"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp "$TGU_BUILD_DIR/Loader/tgu-loader" "$TGU_BUILD_DIR/sim/tgu-sim" "$stage/"

# What runs in the namespace, where /home (and so this tree, when it lies there) is replaced.
cat >"$stage/inside.sh" <<'INSIDE'
set -euo pipefail
stage="$1"
home="$2"
sim_address=127.0.0.20
mkdir -p "$home/firmware" "$home/.config/tgu-loader" "$home/.local/bin"
cp "$stage/tgu-loader" "$home/.local/bin/"
printf '[Net]\nAddress=%s\n' "$sim_address" >"$home/.config/tgu-loader/tgu-loader.INI"
head -c $((24 * 512)) /dev/urandom >"$home/firmware/adapter.dvf"

"$stage/tgu-sim" --bind "$sim_address" >"$stage/sim.log" 2>&1 &
sim_pid=$!
trap 'kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q "listening" "$stage/sim.log" && break; sleep 0.1; done
grep -q "listening" "$stage/sim.log" || { cat "$stage/sim.log" >&2; exit 1; }

cd "$home"
env -u XDG_CONFIG_HOME -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME="$home" USER=operator \
  xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$home/.local/bin/tgu-loader" --demo "$home/firmware/adapter.dvf" --screenshot "$stage/window.png" \
  >"$stage/window.log" 2>&1 || { cat "$stage/window.log" >&2; exit 1; }
INSIDE

namespace=(unshare --mount)
[ "$(id -u)" -ne 0 ] && namespace+=(--map-root-user)
if "${namespace[@]}" true 2>/dev/null; then
  "${namespace[@]}" bash -c 'mount -t tmpfs -o mode=755 tmpfs /home && exec bash "$1/inside.sh" "$1" /home/operator' \
    _ "$stage"
else
  echo "No mount namespace here: the picture shows a temporary home's path."
  bash "$stage/inside.sh" "$stage" "$stage/home/operator"
fi
cp "$stage/window.png" "$output"
echo "Saved $output"
