#!/usr/bin/env bash
# The recording service's command line as systemd runs it: ExecStart taken from the unit, with
# systemd's specifiers and escapes resolved as the user manager does (%E the configuration folder,
# $$ a dollar), `ferrolune` found on the PATH, under a temporary home whose record-roots lists two
# folders, a comment, a blank line and, later, a folder that is gone.
#   record_service_test.sh UNIT_FOLDER FERROLUNE
set -uo pipefail
units=$1 bin=$2
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

service=$units/ferrolune-record.service
check "the service is a one-shot job" 1 "$(grep -cx 'Type=oneshot' "$service")"
check "the timer runs daily" 1 "$(grep -cx 'OnCalendar=daily' "$units/ferrolune-record.timer")"
check "the timer is enabled only by the user" 1 "$(grep -cx 'WantedBy=timers.target' "$units/ferrolune-record.timer")"
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
run_service() {
  local line=$exec_start
  line=${line//%E/$XDG_CONFIG_HOME}
  line=${line//%%/%}
  line=${line//\$\$/\$}
  mkdir -p "$tmp/path"
  ln -sf "$(readlink -f "$bin")" "$tmp/path/ferrolune"
  PATH=$tmp/path:/usr/bin:/bin eval "$line"
}

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
unset FERROLUNE_CATALOG
mkdir -p "$HOME" "$tmp/one/sub" "$tmp/two"
head -c 1000 /dev/urandom >"$tmp/one/sub/f"

# No list yet: nothing to do, and it says so.
run_service >"$tmp/out" 2>"$tmp/err"; check "without a list status" 0 $?
check "without a list message" "ferrolune-record: nothing to record: $tmp/config/ferrolune/record-roots lists no folders" "$(cat "$tmp/err")"

mkdir -p "$XDG_CONFIG_HOME/ferrolune"
printf '# folders to record\n%s\n\n%s\n' "$tmp/one" "$tmp/two" >"$XDG_CONFIG_HOME/ferrolune/record-roots"
run_service >"$tmp/out" 2>"$tmp/err"; check "service status" 0 $?
check "quiet" "" "$(cat "$tmp/err")"
"$bin" history "$tmp/one" --json >"$tmp/h1"; check "first root recorded" 1 \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["scans"]))' "$tmp/h1")"
"$bin" history "$tmp/two" --json >"$tmp/h2"; check "second root recorded" 1 \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["scans"]))' "$tmp/h2")"
check "into the default catalogue" yes "$([[ -f $XDG_DATA_HOME/ferrolune/history.sqlite ]] && echo yes)"

# A listed folder that is gone fails the run (after the others are recorded) and says which.
printf '%s\n%s' "$tmp/gone" "$tmp/one" >"$XDG_CONFIG_HOME/ferrolune/record-roots"  # no final line feed
run_service >"$tmp/out" 2>"$tmp/err"; check "a gone folder status" 1 $?
check "a gone folder message" "ferrolune scan: cannot read $tmp/gone: No such file or directory (os error 2)" "$(cat "$tmp/err")"
"$bin" history "$tmp/one" --json >"$tmp/h1"; check "the last line is read too" 2 \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["scans"]))' "$tmp/h1")"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all recording service checks passed"
