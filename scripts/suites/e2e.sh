# Browser journeys (playwright-core + Debian's Chromium) against `ferrolune serve` from build/.
# Sourced by scripts/test.sh, which defines `record`.
e2e_junit=$(mktemp --suffix=.xml)
# Each journey file has its own server and browser: half the processors run them side by side.
e2e_jobs=$(( test_jobs / 2 > 1 ? test_jobs / 2 : 1 ))
e2e_bin="$PWD/${BUILD_DIR:-build}/app/ferrolune"
if [[ -x $e2e_bin && -d tests/e2e/node_modules && -x /usr/bin/chromium ]]; then
  # A failing journey still writes the report; the counts below carry the verdict.
  (cd tests/e2e && FERROLUNE_BIN="$e2e_bin" node --test --test-concurrency="$e2e_jobs" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$e2e_junit" journeys/) || true
fi
if [[ -s $e2e_junit ]]; then
  # Failure messages may carry terminal colour codes, which XML does not allow.
  LC_ALL=C sed -i 's/\x1b\[[0-9;]*m//g; s/[\x00-\x08\x0b\x0c\x0e-\x1f]//g' "$e2e_junit"
  read -r e2e_total e2e_failed < <(python3 scripts/junit_counts.py "$e2e_junit" "$failure_names")
  record "Browser journeys" $((e2e_total - e2e_failed)) "$e2e_failed"
else
  echo "Browser journeys: could not run (needs ${BUILD_DIR:-build}/app/ferrolune, tests/e2e/node_modules, /usr/bin/chromium)"
  record "Browser journeys" 0 1
fi
rm -f "$e2e_junit"
