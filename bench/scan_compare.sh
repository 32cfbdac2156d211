#!/usr/bin/env bash
# Compares `ferrolune scan` with du, ncdu, gdu and the one-thread floor walker on the same warm
# tree, in one run: wall time with hyperfine (median), peak memory with /usr/bin/time -v.
# Not part of `make test`. Under load, compare the user + system times hyperfine prints as well.
#
#   bench/scan_compare.sh [TREE]
#
# TREE defaults to /tmp/ferrolune-bench-1m and is built with bench/make_tree.py (ENTRIES entries,
# 1000000 by default) when it does not exist. Environment: BUILD_DIR (default build/), RUNS
# (hyperfine runs per command, default 5), FLOOR_DIR (folder holding walk_st.c, default
# ../shared/bench beside the repository). Results go to bench/out/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
tree=${1:-/tmp/ferrolune-bench-1m}
entries=${ENTRIES:-1000000}
build=${BUILD_DIR:-$repo/build}
runs=${RUNS:-5}
floor_dir=${FLOOR_DIR:-$repo/../shared/bench}
out=$repo/bench/out
mkdir -p "$out"

missing=()
for p in ncdu gdu hyperfine time; do
  [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "scan_compare: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -x $build/app/ferrolune ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target ferrolune
fi
ferrolune=$build/app/ferrolune
cc -O2 -o "$out/walk_st" "$floor_dir/walk_st.c"
walk_st=$out/walk_st

if [[ ! -d $tree ]]; then
  echo "scan_compare: building $tree ($entries entries)"
  python3 "$here/make_tree.py" --entries "$entries" "$tree" >/dev/null
fi

names=("walk_st" "walk_st -T" "ferrolune scan" "du -s" "ncdu -0 -o /dev/null" "gdu -n -p")
commands=(
  "$walk_st $tree"
  "$walk_st -T $tree"
  "$ferrolune scan $tree --json"
  "du -s $tree"
  "ncdu -0 -o /dev/null $tree"
  "gdu -n -p $tree"
)

hyperfine_args=(--warmup 1 --runs "$runs" -N --export-json "$out/scan_wall.json")
for i in "${!names[@]}"; do hyperfine_args+=(-n "${names[$i]}" "${commands[$i]}"); done
hyperfine "${hyperfine_args[@]}"

: >"$out/scan_rss.txt"
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086
  kb=$(/usr/bin/time -v ${commands[$i]} 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
  printf '%s\t%s\n' "${names[$i]}" "$kb" >>"$out/scan_rss.txt"
done
"$ferrolune" scan "$tree" --json >"$out/scan_summary.json"

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
wall = {r["command"]: r for r in json.load(open(out + "/scan_wall.json"))["results"]}
rss = dict(line.rstrip("\n").split("\t") for line in open(out + "/scan_rss.txt"))
summary = json.load(open(out + "/scan_summary.json"))
entries = summary["nodes"]
floor = wall["walk_st"]["median"]
print(f"\n{entries} entries ({summary['files']} files, {summary['dirs']} folders, "
      f"{summary['symlinks_skipped']} symlinks)\n")
floor_cpu = wall["walk_st"]["user"] + wall["walk_st"]["system"]
print("| command | median wall (s) | min–max (s) | wall / walk_st | user+sys (s) | cpu / walk_st "
      "| peak RSS (MB) | RSS per entry (B) |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for name, r in wall.items():
    kb = int(rss.get(name, "0") or 0)
    cpu = r["user"] + r["system"]
    print(f"| {name} | {r['median']:.3f} | {r['min']:.3f}–{r['max']:.3f} | {r['median'] / floor:.2f} "
          f"| {cpu:.2f} | {cpu / floor_cpu:.2f} | {kb / 1024:.1f} | {kb * 1024 / entries:.0f} |")
PY
