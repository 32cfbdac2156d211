#!/usr/bin/env bash
# The command-line front door as a user meets it: exit statuses, the one-line errors, the JSON
# summary of a small real tree, output into a full disk, exclusion and quiet, unreadable folders
# (run as an ordinary user when we are root), `diff` given paths that are not snapshot files or
# report files, diff --json and its reconciliation, ncdu and gdu exports going both ways, and saves
# to a name where another user planted a link in a shared folder.
#   scan_cli_test.sh PATH/TO/ferrolune
set -uo pipefail
bin=$1
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT

"$bin" --version >"$tmp/out"; check "--version status" 0 $?
check "--version text" 1 "$(grep -cE '^ferrolune [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/out")"
"$bin" --bogus 2>"$tmp/err"; check "unknown option status" 2 $?
"$bin" scan --help >"$tmp/out"; check "scan --help status" 0 $?
check "scan --help text" 1 "$(grep -c '^Usage: ferrolune scan ROOT' "$tmp/out")"
"$bin" scan 2>/dev/null; check "missing root status" 2 $?
"$bin" scan --bogus "$tmp" 2>/dev/null; check "unknown scan option status" 2 $?
"$bin" scan "$tmp" "$tmp" 2>/dev/null; check "two roots status" 2 $?

"$bin" scan "$tmp/missing" >"$tmp/out" 2>"$tmp/err"; check "missing root exit" 1 $?
check "missing root message" "ferrolune scan: cannot read $tmp/missing: No such file or directory (os error 2)" "$(cat "$tmp/err")"
check "missing root stdout" "" "$(cat "$tmp/out")"

mkdir -p "$tmp/t/big/inner" "$tmp/t/small"
head -c 100000 /dev/zero >"$tmp/t/big/inner/data"
printf 'x' >"$tmp/t/small/x"
printf 'x' >"$tmp/t/small/line
break"
ln -s big "$tmp/t/link"
"$bin" scan "$tmp/t" --max-entries 0 2>"$tmp/err"; check "max-entries 0 status" 2 $?
check "max-entries 0 message" "ferrolune scan: --max-entries takes a whole number from 1 to 4294967294" "$(head -n 1 "$tmp/err")"
"$bin" scan "$tmp/t" --max-entries 3 -q >"$tmp/out"; check "max-entries status" 0 $?
check "max-entries says so" 1 "$(grep -c 'stopped at the --max-entries limit of 3 entries: partial results' "$tmp/out")"
"$bin" scan "$tmp/t" --max-entries 3 --json -q >"$tmp/out"; check "max-entries json" true "$(python3 -c 'import json,sys; print(str(json.load(sys.stdin)["limit_reached"]).lower())' <"$tmp/out")"
"$bin" scan "$tmp/t" --json >"$tmp/out" 2>"$tmp/err"; check "json scan status" 0 $?
check "json scan stderr is quiet without a terminal" "" "$(cat "$tmp/err")"
check "json summary" "3 files=3 dirs=4 symlinks=1 errors=0 first=$tmp/t/big second=$tmp/t/big/inner last=$tmp/t/small" \
  "$(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
f = [x["path"] for x in s["largest_folders"]]
print(len(s) > 10 and len(f), "files=%d dirs=%d symlinks=%d errors=%d" % (s["files"], s["dirs"], s["symlinks_skipped"], s["errors"]),
      "first=" + f[0], "second=" + f[1], "last=" + f[-1])' "$tmp/out")"
check "json format_version" 1 "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["format_version"])' "$tmp/out")"

"$bin" scan "$tmp/t" >"$tmp/out"; check "text scan status" 0 $?
check "text summary escapes the newline" 0 "$(grep -c '^break' "$tmp/out")"
check "text summary lists folders" 1 "$(grep -cE "^ +[0-9]+\.[0-9]{2} KB  $tmp/t/big/inner\$" "$tmp/out")"

# Output that cannot be written is a failure, said on stderr, not a success.
"$bin" scan "$tmp/t" --json >/dev/full 2>"$tmp/err"; check "json into a full disk status" 1 $?
check "json into a full disk message" "ferrolune scan: cannot write to standard output: No space left on device" \
  "$(cat "$tmp/err")"
"$bin" --help >/dev/full 2>/dev/null; check "help into a full disk status" 1 $?

# Options a du or ncdu user expects; -q leaves stderr to errors.
"$bin" scan "$tmp/t" --json -q --exclude inner --exclude 'line*' --snapshot "$tmp/q.fls" >"$tmp/out" 2>"$tmp/err"
check "--exclude status" 0 $?
check "--exclude counts" "files=1 dirs=3" \
  "$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print("files=%d dirs=%d" % (s["files"], s["dirs"]))' "$tmp/out")"
check "--quiet stderr" "" "$(cat "$tmp/err")"
# Patterns pass as typed: a bracket expression is the shell's, not a list of the option parser.
mkdir -p "$tmp/brackets/x" "$tmp/brackets/a" "$tmp/brackets/c"
echo data >"$tmp/brackets/c/[xy]"
"$bin" scan "$tmp/brackets" -q --json --exclude '[xy]' --exclude '[a,b]' --snapshot "$tmp/brackets.fls" >"$tmp/out"
check "bracket patterns leave out x and a" "files=1 dirs=2" \
  "$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print("files=%d dirs=%d" % (s["files"], s["dirs"]))' "$tmp/out")"
check "the snapshot records the patterns as typed" 1 \
  "$(grep -acF '"excludes":["[xy]","[a,b]"]' "$tmp/brackets.fls")"
"$bin" scan "$tmp/t" --cross-file-systems >/dev/null; check "--cross-file-systems status" 0 $?
usage_case() {  # usage_case NAME MESSAGE ARGS...
  local name=$1 message=$2
  shift 2
  "$bin" scan "$@" >/dev/null 2>"$tmp/err"
  check "$name status" 2 $?
  check "$name message" "$message" "$(head -n 1 "$tmp/err")"
}
usage_case "-x with --cross-file-systems" \
  "ferrolune scan: --one-file-system and --cross-file-systems exclude each other" "$tmp/t" -x --cross-file-systems
usage_case "empty --exclude" "ferrolune scan: --exclude needs a pattern" "$tmp/t" --exclude ""
usage_case "empty --export-ncdu" "ferrolune scan: --export-ncdu needs a value" "$tmp/t" --export-ncdu=

if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  # As du does: a folder that cannot be read fails the scan, and the summary is still printed.
  mkdir -p "$tmp/partly/open" "$tmp/partly/shut"
  chmod 0 "$tmp/partly/shut"
  chmod 755 "$tmp"
  setpriv --reuid 65534 --regid 65534 --clear-groups "$bin" scan "$tmp/partly" >"$tmp/out" 2>"$tmp/err"
  check "unreadable entry status" 1 $?
  check "unreadable entry summary" 1 "$(grep -cE '^  errors +1$' "$tmp/out")"
  mkdir "$tmp/locked"
  chmod 0 "$tmp/locked"
  chmod 755 "$tmp"
  setpriv --reuid 65534 --regid 65534 --clear-groups "$bin" scan "$tmp/locked" >"$tmp/out" 2>"$tmp/err"
  check "unreadable root exit" 1 $?
  check "unreadable root message" "ferrolune scan: cannot read $tmp/locked: Permission denied (os error 13)" "$(cat "$tmp/err")"
fi

"$bin" scan "$tmp/t" --snapshot "$tmp/t.fls" >/dev/null 2>&1; check "scan --snapshot status" 0 $?

# Saves to a name in a shared sticky folder where another user planted a link to one of our files
# are refused and replace nothing; a link of our own there is followed.
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  mkdir -m 1777 "$tmp/shared"
  printf 'my thesis' >"$tmp/thesis.tex"
  chmod 755 "$tmp"
  for name in planted.fls planted.json planted.html; do
    setpriv --reuid 65534 --regid 65534 --clear-groups ln -s "$tmp/thesis.tex" "$tmp/shared/$name"
  done
  refused="refusing to follow a link owned by another user in a shared folder"
  "$bin" scan "$tmp/t" -q --snapshot "$tmp/shared/planted.fls" >/dev/null 2>"$tmp/err"
  check "scan --snapshot through a planted link status" 1 $?
  check "scan --snapshot through a planted link message" 1 "$(grep -c "$refused" "$tmp/err")"
  "$bin" scan "$tmp/t" -q --export-ncdu "$tmp/shared/planted.json" >/dev/null 2>"$tmp/err"
  check "scan --export-ncdu through a planted link status" 1 $?
  check "scan --export-ncdu through a planted link message" 1 "$(grep -c "$refused" "$tmp/err")"
  "$bin" diff "$tmp/t.fls" "$tmp/t.fls" --html "$tmp/shared/planted.html" >/dev/null 2>"$tmp/err"
  check "diff --html through a planted link status" 1 $?
  check "diff --html through a planted link message" "ferrolune diff: failed to write report: $refused" "$(cat "$tmp/err")"
  check "the planted links replaced nothing" "my thesis" "$(cat "$tmp/thesis.tex")"
  ln -s "$tmp/thesis.tex" "$tmp/shared/mine.html"
  "$bin" diff "$tmp/t.fls" "$tmp/t.fls" --html "$tmp/shared/mine.html" >/dev/null 2>"$tmp/err"
  check "diff --html through our own link status" 0 $?
  check "our own link is followed" 1 "$(grep -c '<html' "$tmp/thesis.tex")"
fi

# diff --json of a snapshot with itself: nothing left or came, the commits not recorded (a scan on
# the command line has no basket), no warning; against a scan of another root, a warning.
"$bin" diff "$tmp/t.fls" "$tmp/t.fls" --json >"$tmp/out" 2>"$tmp/err"; check "diff --json status" 0 $?
check "diff --json reconciliation" "1 [] 0 0 None None True" "$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1])); r = d["reconciliation"]
print(d["format_version"], d["warnings"], r["left_tree"], r["new_or_grown"], r["moved_to_trash"], r["still_in_trash"],
      isinstance(r["free_space_change"], int))' "$tmp/out")"
"$bin" scan "$tmp/t/big" -q --snapshot "$tmp/big.fls" >/dev/null
"$bin" diff "$tmp/t.fls" "$tmp/big.fls" >"$tmp/out" 2>"$tmp/err"
check "diff of two roots warns first" "warning: The snapshots cover different roots: \"$tmp/t\" before, \"$tmp/t/big\" after." \
  "$(head -1 "$tmp/out")"
check "diff of two roots: the outside change needs one root" 1 \
  "$(grep -c '^    Unexplained: change outside the scanned root (a Trash there included): *not recorded$' "$tmp/out")"

# diff: files that are not regular files are refused with a message that says so, at once.
mkfifo "$tmp/fifo"
ln -s nowhere.fls "$tmp/dangling"
name=$(printf 'odd\nname\e[31m.fls')
cp "$tmp/t.fls" "$tmp/$name"
diff_case() {  # diff_case NAME STATUS STDERR ARGS...
  local name=$1 status=$2 message=$3
  shift 3
  timeout 20 "$bin" diff "$@" >"$tmp/out" 2>"$tmp/err"
  check "$name status" "$status" $?
  check "$name message" "$message" "$(head -n 1 "$tmp/err")"
}
# A named pipe is read as it arrives (diff waits for its writer, as cat does); a snapshot in it is
# refused with the reason, since a snapshot is read from a file.
cat "$tmp/t.fls" >"$tmp/fifo" &
diff_case "snapshot through a FIFO" 1 \
  "ferrolune diff: $tmp/fifo: snapshot io error: a snapshot is read from a regular file, not a pipe: save it to a file first (an ncdu or gdu export may come through a pipe)" \
  "$tmp/fifo" "$tmp/t.fls"
wait
diff_case "snapshot is /dev/null" 1 "ferrolune diff: /dev/null: snapshot io error: not a regular file (a character device)" \
  /dev/null "$tmp/t.fls"
diff_case "snapshot is a link to nothing" 1 \
  "ferrolune diff: $tmp/dangling: snapshot io error: symbolic link to a file that does not exist (nowhere.fls)" \
  "$tmp/dangling" "$tmp/t.fls"
diff_case "--html with an empty name" 2 "ferrolune diff: --html needs a file name" "$tmp/t.fls" "$tmp/t.fls" --html ""
diff_case "--html= with an empty name" 2 "ferrolune diff: --html needs a file name" "$tmp/t.fls" "$tmp/t.fls" --html=
diff_case "--html to /dev/null" 1 "ferrolune diff: failed to write report: not a regular file (a character device)" \
  "$tmp/t.fls" "$tmp/t.fls" --html /dev/null
diff_case "--html to a link to nothing" 1 \
  "ferrolune diff: failed to write report: symbolic link to a file that does not exist (nowhere.fls)" \
  "$tmp/t.fls" "$tmp/t.fls" --html "$tmp/dangling"
check "nothing created through the dangling link" "" "$(ls "$tmp/nowhere.fls" 2>/dev/null)"
diff_case "control characters in names are escaped" 1 \
  "ferrolune diff: $tmp/missing\\x1B[31m.fls: snapshot io error: No such file or directory (os error 2)" \
  "$tmp/$name" "$tmp/missing"$'\e'"[31m.fls"
"$bin" diff "$tmp/$name" "$tmp/t.fls" --html "$tmp/$name.html" >"$tmp/out" 2>"$tmp/err"
check "diff with odd names status" 0 $?
check "report line escapes the names" "report:          $tmp/odd\\nname\\x1B[31m.fls.html" "$(grep '^report:' "$tmp/out")"
check "bytes per category in each snapshot" "category deltas: (before -> after, change)|  Other:         110.59 KB -> 110.59 KB, +0 B" \
  "$(grep -A1 '^category deltas:' "$tmp/out" | paste -sd'|')"
# The report into a pipe: not a file that can be replaced, said plainly.
timeout 20 "$bin" diff "$tmp/t.fls" "$tmp/t.fls" --html /dev/stdout 2>"$tmp/err" | cat >"$tmp/out"
check "--html /dev/stdout into a pipe status" 1 "${PIPESTATUS[0]}"
check "--html /dev/stdout into a pipe message" "ferrolune diff: failed to write report: not a regular file (a pipe)" \
  "$(cat "$tmp/err")"

# A 13 kB snapshot whose root lists the same two ids 20 million times: under a memory cap that a
# tree of this file's size fits in many times over, it is refused, not aborted.
# (A sanitizer build reserves terabytes of address space and cannot start under any such cap.)
if command -v zstd >/dev/null && command -v python3 >/dev/null && { (ulimit -v 300000; "$bin" --version); } >/dev/null 2>&1; then
  { printf 'FLS1\x01\x00'
    python3 -c '
import struct, sys
out = sys.stdout.buffer
out.write(struct.pack("<QIQ", 0xFFFFFFFE, 0, 1) + b"/" + struct.pack("<IQ", 0, 40000000))
chunk = struct.pack("<II", 2, 1) * (1 << 16)
for _ in range(20000000 >> 16): out.write(chunk)' | zstd -3 -q -c
  } >"$tmp/bomb.fls"
  (ulimit -v 300000; "$bin" diff "$tmp/bomb.fls" "$tmp/t.fls" >"$tmp/out" 2>"$tmp/err")
  check "repeated ids under a memory cap status" 1 $?
  check "repeated ids under a memory cap message" \
    "ferrolune diff: $tmp/bomb.fls: snapshot decode error: node 1 is listed twice" "$(cat "$tmp/err")"
fi

# ncdu interchange, against Debian's ncdu: our export opens in ncdu and comes back out the same,
# and ncdu's (or gdu's) export of a tree compares with our snapshot of it without a difference.
if command -v ncdu >/dev/null; then
  fx=$tmp/fx
  mkdir -p "$fx/docs/deep" "$fx/empty"
  head -c 30000 /dev/urandom >"$fx/docs/deep/data"
  printf 'hello' >"$fx/docs/a.txt"
  : >"$fx/zero"
  printf 'linked' >"$fx/docs/first"
  ln "$fx/docs/first" "$fx/docs/second"
  ln -s docs "$fx/link"
  "$bin" scan "$fx" -q --export-ncdu "$tmp/ours.json" --snapshot "$tmp/fx.fls" >/dev/null
  check "--export-ncdu status" 0 $?
  ncdu -0 -f "$tmp/ours.json" -o "$tmp/through-ncdu.json" </dev/null
  check "ncdu reads our export" 0 $?
  # Entries compared by path; fields ncdu leaves out when they are 0 or false count as such.
  entries='
import json, sys
def walk(node, prefix, out):
    items = node if isinstance(node, list) else [node]
    info = items[0]
    path = prefix + "/" + info["name"] if prefix is not None else ""
    out[path] = tuple(info.get(k, 0) for k in ("asize", "dsize", "ino", "nlink", "notreg", "hlnkc"))
    for child in items[1:]:
        walk(child, path, out)
    return out
print(sorted(walk(json.load(open(sys.argv[1]))[3], None, {}).items()))'
  check "our export through ncdu" "$(python3 -c "$entries" "$tmp/ours.json")" \
    "$(python3 -c "$entries" "$tmp/through-ncdu.json")"
  # What ncdu itself writes of one fixture, compared with ours read back through ncdu: the same
  # entries with the same sizes, links, read errors and exclusions (a pattern, a mount left out
  # by -x), the full path as the root's name; and the total is what du says. Run unprivileged, so
  # that a folder without permissions cannot be read.
  if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null && command -v du >/dev/null; then
    as_nobody() { HOME=$nx setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
    nx=$(mktemp -d /tmp/ferrolune-ncdu.XXXXXX)
    chmod 777 "$nx"  # the unprivileged runs write their exports here
    mkdir -p "$nx/r/sub" "$nx/r/locked" "$nx/r/build.o" "$nx/r/m"
    head -c 30000 /dev/urandom >"$nx/r/big"
    ln "$nx/r/big" "$nx/r/sub/big2"
    printf 'hello' >"$nx/r/sub/a"
    printf 'x' >"$nx/r/locked/f"
    printf 'o' >"$nx/r/main.o"
    ln -s big "$nx/r/lnk"
    chmod 000 "$nx/r/locked"
    mounted=0
    if mount -t tmpfs tmpfs "$nx/r/m" 2>/dev/null; then mounted=1; printf 'q' >"$nx/r/m/q"; fi
    as_nobody "$bin" scan "$nx/r" -q --exclude '*.o' --export-ncdu "$nx/ours.json" >/dev/null 2>&1
    check "export of an unreadable folder: scan status" 1 $?
    as_nobody ncdu -0 -x --exclude '*.o' -o "$nx/ncdu.json" "$nx/r" </dev/null 2>/dev/null
    as_nobody ncdu -0 -f "$nx/ours.json" -o "$nx/ours-through-ncdu.json" </dev/null
    check "ncdu reads our export with errors and exclusions" 0 $?
    # ncdu 1.18 reads "othfs" back as "pattern": its own export goes through the same change.
    as_nobody ncdu -0 -f "$nx/ncdu.json" -o "$nx/ncdu-through-ncdu.json" </dev/null
    fields='
import json, sys
def walk(node, prefix, out):
    items = node if isinstance(node, list) else [node]
    info = items[0]
    path = prefix + "/" + info["name"] if prefix is not None else info["name"]
    out[path] = tuple(info.get(k, 0) for k in ("asize", "dsize", "ino", "nlink", "notreg", "hlnkc", "read_error", "excluded"))
    for child in items[1:]:
        walk(child, path, out)
    return out
for path, values in sorted(walk(json.load(open(sys.argv[1]))[3], None, {}).items()):
    print(path, *values)'
    check "our export against ncdu's own (through ncdu)" "$(python3 -c "$fields" "$nx/ncdu-through-ncdu.json")" \
      "$(python3 -c "$fields" "$nx/ours-through-ncdu.json")"
    check "our export against ncdu's own (as written)" "$(python3 -c "$fields" "$nx/ncdu.json")" \
      "$(python3 -c "$fields" "$nx/ours.json")"
    check "the mount and the pattern are marked" "$((mounted + 2))" \
      "$(grep -o '"excluded":"[a-z]*"' "$nx/ours.json" | sort | uniq -c | awk '{n += $1} END {print n}')"
    total='
import json, sys
seen, total = set(), 0
def walk(node):
    global total
    items = node if isinstance(node, list) else [node]
    info = items[0]
    key = (info.get("ino"), ) if info.get("hlnkc") else None
    if key is None or key not in seen:
        total += info.get("dsize", 0)
        if key is not None: seen.add(key)
    for child in items[1:]: walk(child)
walk(json.load(open(sys.argv[1]))[3])
print(total)'
    check "our export's total is du's" "$(as_nobody du -s -x --block-size=1 --exclude='*.o' "$nx/r" 2>/dev/null | cut -f1)" \
      "$(python3 -c "$total" "$nx/ours.json")"
    ((mounted)) && umount "$nx/r/m"
    chmod 700 "$nx/r/locked"
    rm -rf "$nx"
  fi
  # The headline lines; the bytes per category follow them.
  nothing_changed="reclaimed:       0 B (0 bytes)
added:           0 B (0 bytes)
files removed:   0
files added:     0
folders removed: 0
folders added:   0"
  ncdu -0 -o "$tmp/ncdu.json" "$fx" </dev/null
  "$bin" diff "$tmp/ncdu.json" "$tmp/fx.fls" >"$tmp/out" 2>"$tmp/err"; check "diff ncdu export status" 0 $?
  check "ncdu export against our snapshot" "$nothing_changed" "$(grep -v '^warning: ' "$tmp/out" | head -6)"
  check "an export records no provenance" 1 "$(grep -c '^warning: The before snapshot records no provenance' "$tmp/out")"
  "$bin" diff "$tmp/fx.fls" "$tmp/ncdu.json" >"$tmp/out" 2>"$tmp/err"
  check "our snapshot against ncdu export" "$nothing_changed" "$(grep -v '^warning: ' "$tmp/out" | head -6)"
  # An export comes through a pipe or standard input as well; a snapshot needs its file.
  "$bin" diff <(ncdu -0 -o- "$fx" </dev/null) "$tmp/fx.fls" >"$tmp/out" 2>"$tmp/err"
  check "ncdu export through a pipe" "$nothing_changed" "$(grep -v '^warning: ' "$tmp/out" | head -6)"
  ncdu -0 -o- "$fx" </dev/null | "$bin" diff "$tmp/fx.fls" - >"$tmp/out" 2>"$tmp/err"
  check "ncdu export on standard input" "$nothing_changed" "$(grep -v '^warning: ' "$tmp/out" | head -6)"
  "$bin" diff <(cat "$tmp/fx.fls") "$tmp/fx.fls" >/dev/null 2>"$tmp/err"; check "a snapshot through a pipe status" 1 $?
  check "a snapshot through a pipe says why" 1 "$(grep -c 'a snapshot is read from a regular file, not a pipe' "$tmp/err")"
  if command -v gdu >/dev/null; then
    gdu -n -o "$tmp/gdu.json" "$fx" >/dev/null 2>&1
    "$bin" diff "$tmp/gdu.json" "$tmp/fx.fls" >"$tmp/out" 2>"$tmp/err"
    check "gdu export against our snapshot" "$nothing_changed" "$(grep -v '^warning: ' "$tmp/out" | head -6)"
  fi
  printf '[1,2,{},[{"name":"/x"},{"name":"a","dsize":-5}]]' >"$tmp/bad.json"
  diff_case "a broken ncdu export" 1 \
    "ferrolune diff: $tmp/bad.json: snapshot decode error: ncdu export: \"dsize\" is not a whole number of 0 or more" \
    "$tmp/bad.json" "$tmp/fx.fls"
fi

# Scanning ~ with its Trash inside: what moved into the Trash is moved, not gone and not new, and
# leads as such until a later scan shows the Trash emptied; then it is reclaimed.
home_fx=$tmp/home
mkdir -p "$home_fx/docs" "$home_fx/.local/share/Trash/files" "$home_fx/.local/share/Trash/info"
head -c 3000000 /dev/urandom >"$home_fx/docs/big.iso"
echo keep >"$home_fx/docs/keep"
big_bytes=$(($(stat -c %b "$home_fx/docs/big.iso") * 512))
HOME=$home_fx XDG_DATA_HOME= "$bin" scan "$home_fx" -q --snapshot "$tmp/home1.fls" >/dev/null
mv "$home_fx/docs/big.iso" "$home_fx/.local/share/Trash/files/"
HOME=$home_fx XDG_DATA_HOME= "$bin" scan "$home_fx" -q --snapshot "$tmp/home2.fls" >/dev/null
rm "$home_fx/.local/share/Trash/files/big.iso"
HOME=$home_fx XDG_DATA_HOME= "$bin" scan "$home_fx" -q --snapshot "$tmp/home3.fls" >/dev/null
"$bin" diff "$tmp/home1.fls" "$tmp/home2.fls" --json >"$tmp/out"
check "moved into the Trash inside ~" "moved=$big_bytes left=0 grown=0 headline=moved to the Trash" \
  "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=d["reconciliation"]
print("moved=%s left=%s grown=%s headline=%s" % (r["into_trash_in_root"], r["left_tree"], r["new_or_grown"],
      d["headlines"][0]["label"].split(" \u2014")[0]))' "$tmp/out")"
"$bin" diff "$tmp/home1.fls" "$tmp/home3.fls" --json >"$tmp/out"
check "the Trash emptied since: reclaimed" "reclaimed=$big_bytes left=$big_bytes moved=0 headline=reclaimed" \
  "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=d["reconciliation"]
print("reclaimed=%s left=%s moved=%s headline=%s" % (d["reclaimed_bytes"], r["left_tree"], r["into_trash_in_root"],
      d["headlines"][0]["label"]))' "$tmp/out")"

# A tmpfs unmounted and another mounted in its place gets the same device number: its size and
# file-system id still tell the two apart, and the free space is not reconciled across them.
mkdir -p "$tmp/mnt"
if mount -t tmpfs -o size=64m tmpfs "$tmp/mnt" 2>/dev/null; then
  head -c 2000000 /dev/zero >"$tmp/mnt/blob"
  "$bin" scan "$tmp/mnt" -q --snapshot "$tmp/m64.fls" >/dev/null
  umount "$tmp/mnt"
  mount -t tmpfs -o size=32m tmpfs "$tmp/mnt"
  "$bin" scan "$tmp/mnt" -q --snapshot "$tmp/m32.fls" >/dev/null
  umount "$tmp/mnt"
  "$bin" diff "$tmp/m64.fls" "$tmp/m32.fls" >"$tmp/out"
  check "a tmpfs mounted again is another volume" 1 \
    "$(grep -c '^warning: The snapshots come from different volumes (.*size 67.11 MB (67108864 bytes) before, 33.55 MB (33554432 bytes) after' "$tmp/out")"
  check "no free-space figure across volumes" 1 "$(grep -c "free space: *not recorded" "$tmp/out")"
fi

# /home on a btrfs subvolume of its own, as Fedora and openSUSE mount it, is part of a scan of the
# root's file system; a tmpfs mounted beside it is not. A real loop btrfs, when it can be made.
if command -v mkfs.btrfs >/dev/null && truncate -s 120M "$tmp/btrfs.img" && mkfs.btrfs -q "$tmp/btrfs.img" >/dev/null 2>&1 &&
  mkdir -p "$tmp/bt" && mount -o loop "$tmp/btrfs.img" "$tmp/bt" 2>/dev/null; then
  btrfs subvolume create "$tmp/bt/@home" >/dev/null
  mkdir -p "$tmp/bt/root/home" "$tmp/bt/root/run" && echo x >"$tmp/bt/root/etc-file"
  mount -o loop,subvol=/@home "$tmp/btrfs.img" "$tmp/bt/root/home" && echo x >"$tmp/bt/root/home/ada-file"
  mount -t tmpfs -o size=1m tmpfs "$tmp/bt/root/run" && echo x >"$tmp/bt/root/run/elsewhere"
  "$bin" scan "$tmp/bt/root" -q --json >"$tmp/out" 2>"$tmp/err"
  check "btrfs subvolume below the root" "files=2 mounts=1" \
    "$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print("files=%d mounts=%d" % (d["files"], d["mounts_skipped"]))' "$tmp/out" 2>&1)"
  for m in "$tmp/bt/root/run" "$tmp/bt/root/home" "$tmp/bt"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all scan command-line checks passed"
