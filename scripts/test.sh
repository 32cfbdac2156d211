#!/usr/bin/env bash
# Runs every test suite and ends with one line: "N passed, N failed" over all of them.
# Each suite adds its own counts; a suite that cannot run at all counts as one failure.
# --quick (make check): only the C++ suites, the format and lint checks and the UI unit tests.
set -uo pipefail
cd "$(dirname "$0")/.."
quick_suites="format ui"
quick=0
[[ ${1:-} == --quick ]] && quick=1
test_jobs=$(bash scripts/jobs.sh tests)
build_jobs=${JOBS:-$(bash scripts/jobs.sh)}

results=$(mktemp)
# Names of failing cases, repeated at the end of the run next to the summary.
failure_names=$(mktemp)
trap 'rm -f "$results" "$failure_names"' EXIT
record() { echo "$1 $2 $3" >>"$results"; printf '== %s: %s passed, %s failed\n' "$1" "$2" "$3"; }

# CTest suites: every GoogleTest case is one CTest test; counts come from the JUnit report.
run_ctest() {
  local label=$1 dir=$2
  shift 2
  local junit="$dir/junit.xml"
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure --output-junit junit.xml "$@"
  if [[ -f $junit ]]; then
    read -r total failed < <(python3 scripts/junit_counts.py "$junit" "$failure_names")
    record "$label" $((total - failed)) "$failed"
  else
    record "$label" 0 1
  fi
}

run_ctest "C++ tests" "${BUILD_DIR:-build}" -j"$test_jobs" --timeout 300

# Extra suites register themselves here as they are added (see scripts/suites/).
for suite in scripts/suites/*.sh; do
  [[ -f $suite ]] || continue
  ((quick)) && [[ " $quick_suites " != *" $(basename "$suite" .sh) "* ]] && continue
  # shellcheck source=/dev/null
  source "$suite"
done

python3 - "$results" "$failure_names" <<'PY'
import sys
passed = failed = 0
for line in open(sys.argv[1]):
    *label, p, f = line.split()
    passed += int(p); failed += int(f)
    if int(f):
        print(f"FAILED suite: {' '.join(label)} ({f} failed)")
for name in open(sys.argv[2]):
    print(f"FAILED case: {name.rstrip()}")
print(f"{passed} passed, {failed} failed")
PY
