#!/usr/bin/env bash
# The page's longest frames while it browses the synthetic tree of FILES files (default 50,000,000,
# about 4 GB in the backend; runs only when MemAvailable has 8 GB): bench/page_at_scale.mjs.
#   bench/page_at_scale.sh [BUILD_DIR] [FILES]     (defaults: build, 50000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-50000000}
cmake --build "$build" --target ferrolune ferrolune-serve >/dev/null
available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
if ((files / 1024 * 160 > available_kib)); then
  echo "page_at_scale: $files files need about $((files / 1024 * 160 / 1024)) MiB; $((available_kib / 1024)) MiB available" >&2
  exit 1
fi
FERROLUNE_BIN="$PWD/$build/app/ferrolune" node bench/page_at_scale.mjs "$files"
