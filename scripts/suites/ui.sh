# UI unit tests (Vitest): formats, scan-flow values, navigation rules and the source layout.
# Sourced by scripts/test.sh, which defines `record`.
ui_junit=$(mktemp --suffix=.xml)
# A failing test still writes the report; its exit status is read from the counts below.
[[ -d ui/node_modules ]] &&
  (cd ui && npx vitest run --reporter=default --reporter=junit --outputFile.junit="$ui_junit") || true
if [[ -s $ui_junit ]]; then
  read -r ui_total ui_failed < <(python3 scripts/junit_counts.py "$ui_junit" "$failure_names")
  record "UI unit tests" $((ui_total - ui_failed)) "$ui_failed"
else
  record "UI unit tests" 0 1
fi
rm -f "$ui_junit"
