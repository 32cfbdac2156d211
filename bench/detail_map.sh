#!/usr/bin/env bash
# The Detailed Map's figures: the backend's layout (build/bench/treemap_bench), then receiving and
# drawing in Chromium on the 1,000,000-file mock tree and on a home-like fixture of about 194,000
# files (bench/make_tree.py --allocate: 236,000 entries, 5.9 GB of real blocks, removed at the end).
#   bench/detail_map.sh [BUILD_DIR] [WORK_DIR]     (defaults: build, $TMPDIR or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}}
cmake -S . -B "$build" -DFERROLUNE_BENCH=ON >/dev/null
cmake --build "$build" --target treemap_bench ferrolune ferrolune-serve >/dev/null
"$build/bench/treemap_bench" --benchmark_filter=Detail

(cd ui && npx vite build --config ../bench/detail_map/vite.config.mjs)
fixture=$(mktemp -d "$work/ferrolune-homelike-XXXXXX")
trap 'rm -rf "$fixture" "$fixture.json"' EXIT
chmod 755 "$fixture"
python3 bench/make_tree.py --entries 236000 --allocate 6000000000 --replace "$fixture/home" >/dev/null
FERROLUNE_BIN="$PWD/$build/app/ferrolune" node bench/detail_map.mjs "$fixture/home"
