#!/usr/bin/env bash
# The bash completion as bash runs it: commands, a command's options, files after an option that
# takes one, folders for scan's ROOT.
#   completion_test.sh PATH/TO/completions/ferrolune.bash
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || { echo "the script does not load"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder" && touch "$work/file.fls"
failed=0
expect() {  # expect NAME WANTED WORDS...
  local name=$1 wanted=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ferrolune
  local got="${COMPREPLY[*]}"
  if [[ $got != "$wanted" ]]; then
    echo "$name: wanted '$wanted', got '$got'"
    failed=1
  fi
}
expect "commands" "serve scan" ferrolune s
expect "a command's options" "--snapshot" ferrolune scan --sn
expect "options of the program (the window's and its own)" "--max-entries --help --version" ferrolune --
expect "files after --html" "$work/file.fls $work/folder" ferrolune diff a --html "$work/"
expect "folders for ROOT" "$work/folder" ferrolune scan "$work/"
((failed == 0)) && echo "bash completes commands, options, files and folders"
exit $failed
