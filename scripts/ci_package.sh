#!/usr/bin/env bash
# CI: the Debian package from build to removal. Makes it (scripts/package.sh), checks it with
# lintian (errors fail, warnings are shown), installs it, runs the installed programs from the PATH
# (their versions, tgu-cli locate against tgu-sim, the window's demonstration offscreen), checks
# the systemd unit of tgu-cli serve (there, not enabled, sound to systemd-analyze), removes
# it and checks that nothing of it is left. Needs root or sudo; refuses to touch a tgu-loader
# package that is installed already.
set -euo pipefail
stage_start=$SECONDS
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/common.sh"
tgu_install_missing lintian desktop-file-utils man-db

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
package=tgu-loader
sim_address=127.0.0.215  # the window sends to port 16388, so the simulator listens there
work="$(mktemp -d)"
sim_pid=""
installed=false

fail() {
  echo "ci_package: $*" >&2
  exit 1
}
finish() {
  local status=$?
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; fi
  if $installed; then $sudo dpkg -r "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  echo "Package stage: $((SECONDS - stage_start)) s ($([ $status -eq 0 ] && echo passed || echo FAILED))"
}
trap finish EXIT

# dpkg with its arguments; waits (bounded) while another package manager holds the lock.
run_dpkg() {
  for _ in $(seq 60); do
    if $sudo dpkg "$@" 2>"$work/dpkg.err"; then return 0; fi
    grep -q "lock" "$work/dpkg.err" || break
    sleep 5
  done
  cat "$work/dpkg.err" >&2
  return 1
}

if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)" = installed ]; then
  fail "$package is installed already; remove it first (dpkg -r $package)"
fi

echo "== build the package"
TGU_PACKAGE_BUILD_DIR="${TGU_PACKAGE_BUILD_DIR:-$root/build-package}" "$root/scripts/package.sh"
deb="$(ls "${TGU_PACKAGE_BUILD_DIR:-$root/build-package}"/"$package"_*.deb)"
version="$(dpkg-deb -f "$deb" Version)"

echo "== lintian"
lintian --display-info --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

echo "== install"
# Which of the package's paths exist already: folders shared with other packages stay after it.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/contents"
while read -r path; do [ -e "$path" ] && echo "$path"; done <"$work/contents" >"$work/existed"
installed=true
run_dpkg -i "$deb"
dpkg-query -L "$package" >"$work/listed"
while read -r path; do [ -e "$path" ] || fail "listed but missing: $path"; done <"$work/listed"

echo "== the installed programs from the PATH"
export HOME="$work/home"
unset XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
hash -r
for program in tgu-cli tgu-sim tgu-loader; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  [ "$("$program" --version)" = "$program $version" ] || fail "$program --version: $("$program" --version)"
  echo "$program --version: $("$program" --version)"
  [ "$(man -w "$program")" = "/usr/share/man/man1/$program.1.gz" ] || fail "man -w $program: $(man -w "$program")"
  MANWIDTH=80 man "$program" 2>&1 | grep -q "^NAME" || fail "man $program shows no page"
done
desktop-file-validate /usr/share/applications/tgu-loader.desktop
bash -c 'source /usr/share/bash-completion/completions/tgu-cli
         COMP_WORDS=(tgu-cli pro); COMP_CWORD=1; _tgu_cli; [ "${COMPREPLY[*]}" = program ]' ||
  fail "the bash completion does not complete tgu-cli's commands"

unit=/lib/systemd/system/tgu-serve.service
[ -f "$unit" ] || fail "no systemd unit $unit"
[ ! -e /etc/systemd/system/multi-user.target.wants/tgu-serve.service ] ||
  fail "the package enabled tgu-serve.service; it must stay disabled until an administrator enables it"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  echo "systemd-analyze verify: $unit is sound"
fi

mkdir -p "$HOME/.config/tgu-loader" "$work/images"
"$(command -v tgu-sim)" --bind "$sim_address" --image-dir "$work/images" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q "listening" "$work/sim.log" && break; sleep 0.1; done
grep -q "listening" "$work/sim.log" || fail "tgu-sim did not start: $(cat "$work/sim.log")"

tgu-cli --host "$sim_address" --quiet locate --wait 500 | tee "$work/locate.txt"
[ "$(grep -c -E '^(00A1|00B2|12AB)  ' "$work/locate.txt")" -eq 3 ] ||
  fail "tgu-cli locate did not list the three simulated adapters"

# The installed window has no INI file beside it: the user's folder names the simulator.
printf '[Net]\nAddress=%s\n' "$sim_address" >"$HOME/.config/tgu-loader/tgu-loader.INI"
head -c $((24 * 256)) /dev/urandom >"$HOME/firmware.dvf"
timeout 120 tgu-loader --demo "$HOME/firmware.dvf" >"$work/window.log" 2>"$work/window.err" ||
  fail "tgu-loader --demo failed: $(tail -20 "$work/window.log" "$work/window.err")"
[ "$(head -1 "$work/window.log")" = "Target address: $sim_address" ] ||
  fail "tgu-loader did not read ~/.config/tgu-loader: $(head -1 "$work/window.log")"
grep -q "Programming Complete" "$work/window.log" || fail "the demonstration did not complete"
kill -TERM "$sim_pid" && wait "$sim_pid" || true
sim_pid=""
cmp -s "$work/images/00A1.bin" "$HOME/firmware.dvf" ||
  fail "the simulated adapter did not receive the firmware byte for byte"
echo "tgu-loader --demo programmed the simulated adapter 00A1 byte for byte"

echo "== remove"
run_dpkg -r "$package"
installed=false
status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
[ -z "$status" ] || [ "$status" = not-installed ] || fail "$package is still known to dpkg: $status"
left=0
while read -r path; do
  [ -e "$path" ] || continue
  grep -qxF "$path" "$work/existed" && continue
  echo "left behind: $path" >&2
  left=$((left + 1))
done <"$work/listed"
[ "$left" -eq 0 ] || fail "$left path(s) of the package are left"
hash -r
! command -v tgu-cli >/dev/null || fail "tgu-cli is still on the PATH"
echo "Removed; of its $(wc -l <"$work/listed") paths only the $(wc -l <"$work/existed") folders that" \
  "were there before are left."
