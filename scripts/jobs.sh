#!/usr/bin/env bash
# Prints how many jobs to run at once. `jobs.sh` alone: compile jobs, one per processor available to
# this process, but no more than the memory holds at about 1.5 GB per compiler. `jobs.sh tests`: one
# per processor (a test takes far less memory than a compiler).
set -euo pipefail
cpus=$(nproc)
if [[ ${1:-} == tests ]]; then
  echo "$cpus"
  exit 0
fi
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
by_memory=$(( ${available_kb:-0} / (1536 * 1024) ))
jobs=$(( by_memory < cpus ? by_memory : cpus ))
echo $(( jobs < 1 ? 1 : jobs ))
