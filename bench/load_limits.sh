#!/usr/bin/env bash
# Load figures on a real tree of 5,100,000 empty files (about 5.1 million inodes and 200 MB of
# folder blocks): the scan stops at a 5,000,000-node limit with limit_reached, cancel latency
# during that scan, and every query against mock trees of 2, 10 and 50 million files within the
# reply cap (the 50M tree takes about 4 GB and runs only when MemAvailable has 8 GB).
#   bench/load_limits.sh [BUILD_DIR] [WORK_DIR]     (defaults: build, $TMPDIR or /tmp)
#   FERROLUNE_BENCH_MOCK_ONLY=1 bench/load_limits.sh  (the mock trees' queries only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}}
entries=5100000
cmake -S . -B "$build" -DFERROLUNE_BENCH=ON >/dev/null
cmake --build "$build" --target load_limits_bench >/dev/null
bench=$build/bench/load_limits_bench

# FERROLUNE_BENCH_MOCK_ONLY=1: only the queries against the mock trees.
if [[ ${FERROLUNE_BENCH_MOCK_ONLY:-} != 1 ]]; then
  free_inodes=$(df --output=iavail "$work" | tail -n 1)
  if ((free_inodes < entries + 1000000)); then
    echo "load_limits: $work has $free_inodes free inodes; need $((entries + 1000000))" >&2
    exit 1
  fi
  tree=$(mktemp -d "$work/ferrolune-load-XXXXXX")
  trap 'rm -rf "$tree"' EXIT
  start=$SECONDS
  "$bench" make "$tree/t" "$entries"
  echo "make: $entries files in $((SECONDS - start)) s"
  "$bench" scan "$tree/t"
  "$bench" cancel "$tree/t"
fi
for files in 2000000 10000000 50000000; do
  available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  if ((files * 160 / 1024 > available_kib)); then
    echo "mock: $files files skipped: $((available_kib / 1024)) MiB available"
    continue
  fi
  FERROLUNE_MOCK_FILES=$files "$bench" mock
done
