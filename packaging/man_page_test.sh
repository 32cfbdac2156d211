#!/usr/bin/env bash
# ferrolune(1) as man shows it: it renders without warnings and names every command and option a
# user can type.
#   man_page_test.sh PATH/TO/ferrolune.1.gz
set -uo pipefail
page=$1
text=$(MANWIDTH=100 man --warnings -l "$page" 2>"${TMPDIR:-/tmp}/man_page_test.$$")
warnings=$(cat "${TMPDIR:-/tmp}/man_page_test.$$"); rm -f "${TMPDIR:-/tmp}/man_page_test.$$"
[[ -z $warnings ]] || { echo "man warns: $warnings"; exit 1; }
missing=0
for word in 'ferrolune scan' 'ferrolune diff' 'ferrolune serve' --json --snapshot --export-ncdu --exclude \
  --one-file-system --cross-file-systems --quiet --threads --html --port --version 'EXIT STATUS'; do
  grep -qF -- "$word" <<<"$text" || { echo "man page lacks: $word"; missing=$((missing + 1)); }
done
((missing == 0)) && echo "man page renders and names every option"
exit $((missing > 0))
