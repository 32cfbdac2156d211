#!/usr/bin/env bash
# Load figures on a real tree of 5,100,000 empty files (about 5.1 million inodes and 200 MB of
# folder blocks): the scan stops at the 5,000,000-node limit with limit_reached, cancel latency
# during that scan, and every query against the 2,000,000-file mock tree within the reply cap.
#   bench/load_limits.sh [BUILD_DIR] [WORK_DIR]     (defaults: build, $TMPDIR or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}}
entries=5100000
cmake -S . -B "$build" -DFERROLUNE_BENCH=ON >/dev/null
cmake --build "$build" --target load_limits_bench >/dev/null
bench=$build/bench/load_limits_bench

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
"$bench" mock
