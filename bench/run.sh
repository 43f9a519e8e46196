#!/usr/bin/env bash
# Builds the programs in Release and runs the throughput benchmark; prints the table.
#   bench/run.sh [--rounds N] [--fleet-only]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${TGU_BENCH_BUILD:-$root/build-bench}"

# The counters of system calls and context switches; the table says n/a where they cannot be had.
source "$root/scripts/common.sh"
tgu_install_missing linux-perf strace time || echo "bench: counters not installed; the table says n/a" >&2

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTGU_BUILD_WINDOW=ON >/dev/null
cmake --build "$build" -j2 --target tgu-cli tgu-sim min_server min_client window_path_bench \
  | grep -E '^(FAILED|ninja: error)|error:' || true
exec python3 "$here/run_bench.py" --build "$build" "$@"
