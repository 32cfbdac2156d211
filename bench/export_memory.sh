#!/usr/bin/env bash
# Peak memory of `ferrolune scan TREE` with and without --export-ncdu, which is written while the
# tree is walked: the export should cost within 10 % of the scan alone. RUNS rounds (default 3),
# each running both in turn; peaks are the maximum resident set from /usr/bin/time -v.
#
#   bench/export_memory.sh [TREE] [BUILD_DIR]     (defaults: /usr, build)
set -euo pipefail
tree=${1:-/usr}
bin=${2:-build}/app/ferrolune
runs=${RUNS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {print $6}'; }
echo "run  scan_kB  with_export_kB  change"
for ((i = 1; i <= runs; i++)); do
  plain=$(peak "$bin" scan "$tree" -q)
  exported=$(peak "$bin" scan "$tree" -q --export-ncdu "$out/export.json")
  awk -v i="$i" -v a="$plain" -v b="$exported" 'BEGIN { printf "%3d  %7d  %14d  %+5.1f %%\n", i, a, b, (b - a) * 100 / a }'
done
