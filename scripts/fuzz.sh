#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour sanitizers
# (in build-fuzz/) and runs each for SECONDS (default 60), starting from the seeds in
# fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/, so a later run goes on from
# there; a failing input is saved under build-fuzz/artifacts/<target>/ and the script exits 1.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: controller sim report history session
#                                             (default all)
source "$(dirname "$0")/common.sh"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(controller sim report history session)

TGU_BUILD_DIR="${TGU_FUZZ_BUILD_DIR:-$TGU_ROOT/build-fuzz}"
TGU_BUILD_TYPE=RelWithDebInfo
TGU_CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++-19 -DTGU_FUZZ=ON -DTGU_BUILD_WINDOW=OFF"
tgu_install_missing "${TGU_FUZZ_PACKAGES[@]}"
# A build folder configured with another compiler (clang 14 before) would keep it: configure it
# afresh, keeping the corpus and the artifacts.
if [ -f "$TGU_BUILD_DIR/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?clang++-19$' "$TGU_BUILD_DIR/CMakeCache.txt"; then
  echo "Configuring $TGU_BUILD_DIR afresh for clang++-19"
  rm -rf "$TGU_BUILD_DIR/CMakeCache.txt" "$TGU_BUILD_DIR/CMakeFiles" "$TGU_BUILD_DIR/build.ninja"
fi
tgu_build --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
for target in "${targets[@]}"; do
  corpus="$TGU_BUILD_DIR/corpus/$target"
  artifacts="$TGU_BUILD_DIR/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$TGU_BUILD_DIR/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$TGU_ROOT/fuzz/corpus/$target" \
    2>"$TGU_BUILD_DIR/fuzz_$target.log"; then
    status=1
    tail -n 60 "$TGU_BUILD_DIR/fuzz_$target.log"
    echo "fuzz_$target failed; the input is in $artifacts/. Replay it with"
    echo "  TGU_FUZZ_TRACE=1 $TGU_BUILD_DIR/fuzz/fuzz_$target FILE"
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)|^Done" "$TGU_BUILD_DIR/fuzz_$target.log" || true
  fi
done
exit "$status"
