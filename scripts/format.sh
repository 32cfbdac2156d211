#!/usr/bin/env bash
# Rewrites every file the format checks of make test look at into the formatters' layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.c' '*.h' | xargs -0 -r clang-format -i
ui/node_modules/.bin/prettier --write --log-level warn ui tests/e2e
