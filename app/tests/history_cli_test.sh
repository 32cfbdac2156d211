#!/usr/bin/env bash
# The history of scans from the command line: `scan --record` twice with growth in between,
# `history` (text and JSON, the change shown once at the folder that explains it), `--timeline`,
# `diff @latest @N` through the kept snapshots, a busy catalogue (the scan's summary still comes
# out whole), a damaged one (named, then set aside by --start-new and kept), and the options'
# usage errors.
#   history_cli_test.sh PATH/TO/ferrolune
set -uo pipefail
bin=$1
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
json() {  # json FILE PYTHON-EXPRESSION-ON-d
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}

tmp=$(mktemp -d)
holder=
trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data
unset FERROLUNE_CATALOG

mkdir -p "$tmp/r/projects/app/build" "$tmp/r/projects/app/src" "$tmp/r/photos/2026" "$tmp/r/photos/2027"
head -c 200000 /dev/urandom >"$tmp/r/projects/app/src/main.c"
head -c 300000 /dev/urandom >"$tmp/r/photos/2026/a.jpg"
"$bin" scan "$tmp/r" --record -q >/dev/null 2>"$tmp/err"; check "first record status" 0 $?
check "quiet record says nothing" "" "$(cat "$tmp/err")"
catalog=$tmp/data/ferrolune/history.sqlite
check "default catalogue under XDG_DATA_HOME" yes "$([[ -f $catalog ]] && echo yes)"
# Growth: the build folder gains 3 MB in two files (one folder explains it, not its parents);
# the photos grow by two smaller amounts in two folders, so the photos folder explains those.
head -c 1500000 /dev/urandom >"$tmp/r/projects/app/build/o1"
head -c 1500000 /dev/urandom >"$tmp/r/projects/app/build/o2"
head -c 400000 /dev/urandom >"$tmp/r/photos/2026/b.jpg"
head -c 400000 /dev/urandom >"$tmp/r/photos/2027/c.jpg"
rm "$tmp/r/projects/app/src/main.c"
"$bin" scan "$tmp/r" --record >/dev/null 2>"$tmp/err"; check "second record status" 0 $?
check "record says where" "ferrolune scan: recorded as scan #2 in $catalog" "$(cat "$tmp/err")"
check "two snapshots kept" "scan-1.fls scan-2.fls" "$(cd "$tmp/data/ferrolune/history-snapshots" && echo *)"

"$bin" history "$tmp/r" --json >"$tmp/out"; check "history json status" 0 $?
check "history scans" "[2, 1]" "$(json "$tmp/out" '[s["id"] for s in d["scans"]]')"
check "history compares newest with previous" "1 2" "$(json "$tmp/out" '"%d %d" % (d["then"], d["now"])')"
check "grew: each change once, at the folder that explains it" \
  "['$tmp/r/projects/app/build', '$tmp/r/photos']" "$(json "$tmp/out" '[l["path"] for l in d["grew"]]')"
check "grew: change and share" "True True" \
  "$(json "$tmp/out" '"%s %s" % (d["grew"][0]["change"] >= 3000000, 0.7 < d["grew"][0]["share"] < 0.9)')"
check "shrank" "['$tmp/r/projects/app/src']" "$(json "$tmp/out" '[l["path"] for l in d["shrank"]]')"
"$bin" history >"$tmp/out"; check "history without root status" 0 $?
check "history without root takes the newest root" 1 "$(grep -c "^Recorded scans of $tmp/r on " "$tmp/out")"
check "history text lines" 1 "$(grep -cE "^ +[0-9.]+ (B|KB|MB) +[0-9.]+ MB +\+3\.[0-9]+ MB +[0-9]+%  $tmp/r/projects/app/build\$" "$tmp/out")"
"$bin" history "$tmp/r" --since 2000-01-01 --top 1 --json >"$tmp/out"; check "since a date status" 0 $?
check "top 1" 1 "$(json "$tmp/out" 'len(d["grew"])')"

"$bin" history --timeline "$tmp/r/projects/app/build" --json >"$tmp/out"; check "timeline status" 0 $?
check "timeline sizes" "True" "$(json "$tmp/out" 'd["points"][0]["bytes"] == 0 and d["points"][1]["bytes"] >= 3000000')"
"$bin" history --timeline "$tmp/r/nothing" 2>"$tmp/err"; check "timeline of an unrecorded folder" 1 $?
check "timeline message" "ferrolune history: no recorded scan holds $tmp/r/nothing" "$(cat "$tmp/err")"

"$bin" diff @1 @latest --json >"$tmp/out" 2>"$tmp/err"; check "diff of recorded scans status" 0 $?
check "diff of recorded scans" "True" "$(json "$tmp/out" 'd["added_bytes"] > 3000000 and d["files_added"] == 4')"
"$bin" diff @9 @latest 2>"$tmp/err"; check "diff of an unknown scan" 1 $?
check "diff of an unknown scan message" "ferrolune diff: no recorded scan @9" "$(cat "$tmp/err")"
"$bin" diff @yesterday @latest 2>"$tmp/err"; check "diff of a bad reference" 1 $?

# Another writer holds the catalogue: after the wait the scan's summary is whole and the history says why.
# The holder says "locked" through a FIFO once its transaction has begun.
mkfifo "$tmp/locked"
python3 -c '
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
with open(sys.argv[2], "w") as ready:
    ready.write("locked\n")
time.sleep(60)' "$catalog" "$tmp/locked" &
holder=$!
exec 3<>"$tmp/locked"  # opened for both ends, so that the open does not wait and the read's deadline holds
read -r -t 30 _ <&3 || { echo "FAIL the catalogue was never locked"; exit 1; }
exec 3<&-
"$bin" scan "$tmp/r" --record --json >"$tmp/out" 2>"$tmp/err"; check "busy catalogue status" 1 $?
check "busy catalogue message" "ferrolune scan: history not recorded: the catalogue is busy" "$(cat "$tmp/err")"
check "busy catalogue: the summary is whole" "$tmp/r" "$(json "$tmp/out" 'd["root"]')"
kill "$holder"; wait "$holder" 2>/dev/null; holder=
"$bin" history "$tmp/r" --json >"$tmp/out"; check "nothing recorded while busy" 2 "$(json "$tmp/out" 'len(d["scans"])')"

# A damaged catalogue: named, with the way out; --start-new keeps the old file beside the new one.
bad=$tmp/bad.sqlite
head -c 10000 /dev/urandom >"$bad"
sum=$(md5sum <"$bad")
"$bin" scan "$tmp/r" --record --catalog "$bad" -q >/dev/null 2>"$tmp/err"; check "damaged catalogue status" 1 $?
check "damaged catalogue message" \
  "ferrolune scan: history not recorded: the catalogue $bad is damaged (file is not a database); 'ferrolune history --start-new' keeps it, renamed, and starts a new one" \
  "$(cat "$tmp/err")"
"$bin" history --catalog "$bad" --start-new >"$tmp/out"; check "start new status" 0 $?
kept=$(echo "$tmp"/bad.sqlite.damaged-*)
check "the damaged file is kept" "$sum" "$(md5sum <"$kept")"
"$bin" scan "$tmp/r" --record --catalog "$bad" -q >/dev/null; check "records into the new catalogue" 0 $?
FERROLUNE_CATALOG=$bad "$bin" history "$tmp/r" --json >"$tmp/out"; check "FERROLUNE_CATALOG" 1 "$(json "$tmp/out" 'len(d["scans"])')"
"$bin" history --catalog "$bad" --start-new 2>"$tmp/err"; check "start new on a sound catalogue" 1 $?

"$bin" history --catalog "$tmp/none.sqlite" 2>"$tmp/err"; check "missing catalogue" 1 $?
check "a missing catalogue is not created by reading" no "$([[ -e $tmp/none.sqlite ]] && echo yes || echo no)"
"$bin" history "$tmp/r" --since 7 2>"$tmp/err"; check "bad --since" 2 $?
check "bad --since message" "ferrolune history: --since takes a span such as 7d, 30d, 12h or 2w, or a date YYYY-MM-DD" \
  "$(head -1 "$tmp/err")"
"$bin" history "$tmp/r" --top 0 2>/dev/null; check "bad --top" 2 $?
"$bin" scan "$tmp/r" --catalog "$bad" 2>/dev/null >/dev/null; check "--catalog without --record" 2 $?

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all history command-line checks passed"
