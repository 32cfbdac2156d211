# Format and lint checks, sourced by scripts/test.sh (which defines `record`). Each check is one
# test: it passes when the tree is as its formatter or linter wants it, and names what drifted.

format_check() {
  local label=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    record "$label" 1 0
  else
    printf '%s\n' "$out" | head -n 60 >&2
    echo "$label: fix with scripts/format.sh" >&2
    echo "$label" >>"$failure_names"
    record "$label" 0 1
  fi
}

cxx_format_drift() {
  command -v clang-format >/dev/null 2>&1 || { echo "clang-format is missing"; return 1; }
  git ls-files -z '*.cpp' '*.hpp' '*.c' '*.h' | xargs -0 -r clang-format --dry-run --Werror
}

page_format_drift() {
  [[ -x ui/node_modules/.bin/prettier ]] || { echo "ui/node_modules has no prettier (run make setup)"; return 1; }
  ui/node_modules/.bin/prettier --check --log-level warn ui tests/e2e
}

page_lint() {
  [[ -x ui/node_modules/.bin/eslint ]] || { echo "ui/node_modules has no eslint (run make setup)"; return 1; }
  ui/node_modules/.bin/eslint --max-warnings 0 -c ui/eslint.config.js ui tests/e2e
}

format_check "C++ formatting (clang-format)" cxx_format_drift
format_check "Page formatting (Prettier)" page_format_drift
format_check "Page lint (ESLint)" page_lint
