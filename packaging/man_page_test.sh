#!/usr/bin/env bash
# ferrolune(1) as man shows it: it renders without warnings, names every command and option a user
# can type, and agrees with --help: each command's options in its section are exactly those its
# --help lists.
#   man_page_test.sh PATH/TO/ferrolune.1.gz PATH/TO/ferrolune
set -uo pipefail
page=$1
bin=$2
text=$(MANWIDTH=100 man --warnings -l "$page" 2>"${TMPDIR:-/tmp}/man_page_test.$$")
warnings=$(cat "${TMPDIR:-/tmp}/man_page_test.$$"); rm -f "${TMPDIR:-/tmp}/man_page_test.$$"
[[ -z $warnings ]] || { echo "man warns: $warnings"; exit 1; }
missing=0
for word in 'ferrolune scan' 'ferrolune diff' 'ferrolune serve' --json --snapshot --export-ncdu --exclude \
  --one-file-system --cross-file-systems --quiet --threads --html --port --version 'EXIT STATUS' \
  'ferrolune history' --record --catalog --since --timeline --hosts --fleet; do
  grep -qF -- "$word" <<<"$text" || { echo "man page lacks: $word"; missing=$((missing + 1)); }
done
# The long options of one command's section of the page ("   scan" up to the next section), and of
# its --help.
section_options() {
  awk -v name="$1" '$0 ~ "^   " name "$" { on = 1; next } /^   [a-z]+$/ || /^[A-Z]/ { on = 0 } on' <<<"$text" |
    grep -oE -- '--[a-z][a-z-]+' | sort -u
}
help_options() { "$bin" "$1" --help | grep -oE -- '--[a-z][a-z-]+' | grep -vxE -- '--(help|version)' | sort -u; }
for command in scan diff serve history; do
  if ! diff <(section_options "$command") <(help_options "$command") >/dev/null; then
    echo "the page's $command section and 'ferrolune $command --help' differ:"
    diff <(section_options "$command") <(help_options "$command")
    missing=$((missing + 1))
  fi
done
((missing == 0)) && echo "man page renders, names every option and agrees with --help"
exit $((missing > 0))
