#!/usr/bin/env bash
# Compares `ferrolune scan` with the floor walkers, du, ncdu and gdu on the same tree, in one run,
# over a sweep of thread counts. Not part of `make test`.
#
#   bench/scan_compare.sh [TREE]
#
# The sweep: `ferrolune scan --threads N` and the parallel floor `walk_mt -j N` for N = 1, 2, 4, 8
# and the processor count (the CPU affinity's), each N's pair run back to back; the one-thread floor
# walk_st; the default thread count (and walk_mt with as many readers as the default grows to while
# it waits for the disk); du, ncdu and gdu. Warm: every command once to fill the cache,
# then RUNS rounds that run each command once in turn (alternating, so a slow spell of the machine
# hits every command alike); the tables give medians. Cold (root only, COLD=0 to skip): the page
# cache is dropped (sync; echo 3 > drop_caches) before every single run, COLD_RUNS rounds. Peak
# memory is each run's maximum resident set. The ratio table sets each ferrolune run against
# walk_mt on as many threads, against itself on the sweep's next smaller count (half as many, or for
# the processor count the largest power of two below it), and the default against gdu. Cancel:
# a scan on 1 thread and on the processor count is interrupted (SIGINT, which cancels the walk)
# 0.5 s in, warm and cold, and the time from the signal to the printed summary is the latency.
#
# TREE defaults to /tmp/flbench, built with gen_tree.py (ENTRIES entries, 1000000 by default) from
# FLOOR_DIR (default ../shared/bench beside the repository, which also holds walk_st.c and
# walk_mt.c) when it does not exist. Environment: BUILD_DIR (default build/), RUNS (default 5),
# COLD_RUNS (default 3), DEFAULT_THREADS (what `ferrolune scan` picks here; default: the
# processors, at most 12), SWEEP (the thread counts, "1 2 4 8" and the processors by default),
# PEERS=0 to leave out walk_st, ncdu and du (on a 10M-entry tree each of them takes minutes cold,
# and dropping the cache of a tree that size takes tens of seconds before every run). Results go
# to bench/out/scan_compare.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
tree=${1:-/tmp/flbench}
entries=${ENTRIES:-1000000}
build=${BUILD_DIR:-$repo/build}
floor_dir=${FLOOR_DIR:-$repo/../shared/bench}
out=$repo/bench/out
mkdir -p "$out"

missing=()
for p in ncdu gdu time; do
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
cc -O2 -o "$out/walk_st" "$floor_dir/walk_st.c"
cc -O2 -pthread -o "$out/walk_mt" "$floor_dir/walk_mt.c"

if [[ ! -d $tree ]]; then
  echo "scan_compare: building $tree ($entries entries)"
  python3 "$floor_dir/gen_tree.py" --entries "$entries" "$tree" >/dev/null
fi

python3 - "$out" "$build/app/ferrolune" "$tree" "${RUNS:-5}" "${COLD_RUNS:-3}" "${COLD:-1}" "${DEFAULT_THREADS:-}" <<'PY'
import json, os, signal, statistics, subprocess, sys, time

out, ferrolune, tree, runs, cold_runs, cold = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "1"
processors = len(os.sched_getaffinity(0))
default_threads = int(sys.argv[7]) if sys.argv[7] else min(processors, 12)
# What the default grows to while it waits for the disk (three readers per processor, at most 64).
disk_bound_threads = min(3 * processors, 64)
sweep = sorted({int(n) for n in os.environ["SWEEP"].split()} if os.environ.get("SWEEP") else {1, 2, 4, 8, processors})
peers = os.environ.get("PEERS", "1") == "1"

def ferro(n):
    return f"ferrolune --threads {n}"

def floor(n):
    return f"walk_mt -j {n}"

commands = {"walk_st (floor, 1 thread)": [f"{out}/walk_st", tree]} if peers else {}
for n in sweep:
    commands[floor(n)] = [f"{out}/walk_mt", "-j", str(n), tree]
    commands[ferro(n)] = [ferrolune, "scan", tree, "--json", "--threads", str(n)]
if default_threads not in sweep:
    commands[floor(default_threads)] = [f"{out}/walk_mt", "-j", str(default_threads), tree]
# The floor with as many reads in flight as the default may have on a cold cache.
commands[floor(disk_bound_threads)] = [f"{out}/walk_mt", "-j", str(disk_bound_threads), tree]
default_name = f"ferrolune (default: {default_threads} threads, up to {disk_bound_threads} waiting for the disk)"
commands[default_name] = [ferrolune, "scan", tree, "--json"]
commands["gdu -n -p -x"] = ["gdu", "-n", "-p", "-x", tree]
if peers:
    commands["ncdu -0 -x -o /dev/null"] = ["ncdu", "-0", "-x", "-o", "/dev/null", tree]
    commands["du -s"] = ["du", "-s", tree]

def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

def run(argv):
    """Wall seconds, user+sys seconds and peak resident kB of one run. The peak comes from
    /usr/bin/time: a child's own maximum would include this Python process, copied before exec."""
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", f"{out}/rss.txt", *argv],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with {os.waitstatus_to_exitcode(status)}")
    with open(f"{out}/rss.txt") as f:
        peak_kb = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak_kb

def rounds(count, before_each):
    results = {name: [] for name in commands}
    for _ in range(count):
        for name, argv in commands.items():
            before_each()
            results[name].append(run(argv))
    return results

def cancel_latency(before, threads):
    before()
    child = subprocess.Popen([ferrolune, "scan", tree, "--threads", str(threads)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    sent = time.perf_counter()
    child.send_signal(signal.SIGINT)
    child.wait()
    return (time.perf_counter() - sent) * 1000

load_before = os.getloadavg()
summary = json.loads(subprocess.run([ferrolune, "scan", tree, "--json"], capture_output=True, check=True).stdout)
nodes = summary["nodes"] if "nodes" in summary else summary["files"] + summary["dirs"] + summary["symlinks_skipped"]
for argv in commands.values():
    run(argv)  # warm the cache
warm = rounds(runs, lambda: None)
cold_results = rounds(cold_runs, drop_caches) if cold and os.geteuid() == 0 else None

def median(results, name):
    return statistics.median(r[0] for r in results[name])

def table(title, results):
    base = median(results, "walk_st (floor, 1 thread)") if peers else None
    lines = [f"### {title}", "",
             "| command | median wall (s) | min–max (s) | wall / walk_st | median user+sys (s) | peak RSS (MB) | RSS per entry (B) |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for name, rs in results.items():
        walls = [r[0] for r in rs]
        kb = max(r[2] for r in rs)
        lines.append(f"| {name} | {statistics.median(walls):.2f} | {min(walls):.2f}–{max(walls):.2f} | "
                     f"{f'{statistics.median(walls) / base:.2f}' if base else '—'} | {statistics.median(r[1] for r in rs):.2f} | "
                     f"{kb / 1024:.1f} | {kb * 1024 / nodes:.0f} |")
    return "\n".join(lines) + "\n"

def ratios(sets):
    """ferrolune against walk_mt on as many threads, and against itself on the sweep's next smaller count."""
    names = [title for title, _ in sets]
    lines = ["### Ratios (median wall times)", "",
             "| threads | " + " | ".join(f"ferrolune / walk_mt, {t}" for t in names) + " | " +
             " | ".join(f"N / fewer, {t}" for t in names) + " |",
             "|---|" + "---:|" * (2 * len(sets))]
    # Against the next smaller count of the sweep (N/2, or for the processor count the last power of two).
    rows = [(str(n), ferro(n), floor(n), ferro(sweep[i - 1]) if i > 0 else None) for i, n in enumerate(sweep)]
    rows.append((f"default ({default_threads})", default_name, floor(default_threads), None))
    rows.append((f"default against {disk_bound_threads}", default_name, floor(disk_bound_threads), None))
    for label, f, w, half in rows:
        against_floor = [f"{median(r, f) / median(r, w):.2f}" for _, r in sets]
        against_half = [f"{median(r, f) / median(r, half):.2f}" if half else "—" for _, r in sets]
        lines.append(f"| {label} | " + " | ".join(against_floor) + " | " + " | ".join(against_half) + " |")
    lines.append("")
    lines.append("Default against gdu (gdu's time / ferrolune's): " +
                 ", ".join(f"{t} {median(r, 'gdu -n -p -x') / median(r, default_name):.2f}×" for t, r in sets))
    lines.append("")
    lines.append(f"The fastest floor against gdu (gdu's time / the fastest walk_mt's, the most any scanner "
                 f"of this tree could reach here): " +
                 ", ".join(f"{t} {median(r, 'gdu -n -p -x') / min(median(r, floor(n)) for n in sorted(set(sweep) | {default_threads, disk_bound_threads})):.2f}×" for t, r in sets))
    return "\n".join(lines) + "\n"

sets = [("warm", warm)] + ([("cold", cold_results)] if cold_results else [])
report = [f"{nodes} entries in {tree} ({summary['files']} files, {summary['dirs']} folders); "
          f"{processors} processors; load average {load_before[0]:.1f} before, {os.getloadavg()[0]:.1f} after; "
          f"{runs} warm rounds, {cold_runs if cold_results else 0} cold rounds.", "",
          ratios(sets), table("Warm", warm)]
if cold_results:
    report.append(table("Cold (page cache dropped before every run)", cold_results))
latencies = []
for threads in sorted({1, processors}):
    latencies.append(f"{threads} thread{'s' if threads > 1 else ''}: warm {cancel_latency(lambda: None, threads):.1f} ms" +
                     (f", cold {cancel_latency(drop_caches, threads):.1f} ms" if cold_results else ""))
report.append("Cancel latency: " + "; ".join(latencies) + "\n")
text = "\n".join(report)
print(text)
with open(f"{out}/scan_compare.md", "w") as f:
    f.write(text)
PY
