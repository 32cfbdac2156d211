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
  "$(grep -c '^    Change outside the scanned root (the Trash included): *not recorded$' "$tmp/out")"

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
diff_case "snapshot is a FIFO" 1 "ferrolune diff: $tmp/fifo: snapshot io error: not a regular file (a pipe)" \
  "$tmp/fifo" "$tmp/t.fls"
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
