#!/usr/bin/env bash
# ./run --demo, the newcomer's first command, against the build the tests were made in: the
# simulated adapters' records go to a history of the run's own, which it names, and neither into
# the user's own history nor into the one the user's INI file names (a plant's, here a file).
#   run_script_test.sh SOURCE_DIR BUILD_DIR
# Skipped (exit 77) when BUILD_DIR was not made by Ninja, which ./run builds with.
set -euo pipefail
source_dir="$1"
build_dir="$2"
[ -f "$build_dir/build.ninja" ] || { echo "skipped: $build_dir is no Ninja build"; exit 77; }

work="$(mktemp -d)"
# ./run writes the INI file beside the built window; it is put back as it was.
ini="$build_dir/Loader/tgu-loader.INI"
[ -e "$ini" ] && cp -p "$ini" "$work/ini.saved"
restore() {
  if [ -e "$work/ini.saved" ]; then cp -p "$work/ini.saved" "$ini"; else rm -f "$ini"; fi
  rm -rf "$work"
}
trap restore EXIT
mkdir -p "$work/home" "$work/data" "$work/config/tgu-loader" "$work/tmp"
printf '[History]\nDatabase=%s\n' "$work/plant.sqlite" >"$work/config/tgu-loader/tgu-loader.INI"

fail() {
  echo "FAIL: $*" >&2
  cat "$work/out.txt" >&2
  exit 1
}

status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" TGU_BUILD_DIR="$build_dir" \
  QT_QPA_PLATFORM=offscreen timeout 120 "$source_dir/run" --demo >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "./run --demo ended with status $status"
grep -q "equals the sample byte for byte" "$work/out.txt" || fail "no adapter holds the sample"

history="$(sed -n "s/^This run's history (of the simulated adapters only): //p" "$work/out.txt")"
[[ "$history" == "$work/tmp/"*/history.sqlite ]] || fail "the history named is '$history'"
[ -f "$history" ] || fail "no history at $history"
listing="$("$build_dir/cli/tgu-cli" --history "$history" --json history --operation program)"
grep -q '"event":"record".*"program":"tgu-loader".*"outcome":"complete"' <<<"$listing" ||
  fail "the run's history holds no complete program record: $listing"

[ ! -e "$work/data/tgu-loader/history.sqlite" ] || fail "the user's own history was written"
[ ! -e "$work/plant.sqlite" ] || fail "the history of the user's INI file was written"
echo "the run's history: $history"
