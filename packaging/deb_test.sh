#!/usr/bin/env bash
# The Debian package as apt and Debian's checker see it: cpack builds it from the build tree into
# a temporary folder, lintian finds neither errors nor warnings, it depends on xdg-utils and SQLite,
# it holds the recording service and timer, and only
# `ferrolune` is on the PATH while its helpers sit in /usr/libexec/ferrolune.
#   deb_test.sh BUILD_DIR
set -uo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "deb: $*"; exit 1; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/ferrolune_*.deb 2>/dev/null | head -n 1)
[[ -n $deb ]] || fail "no package written"
lintian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1
status=$?
findings=$(grep -v 'running with root privileges' "$out/lintian.log")
[[ $status -eq 0 && -z $findings ]] || fail "lintian ($status): $findings"
dpkg-deb -f "$deb" Depends | grep -q 'xdg-utils' || fail "Depends lacks xdg-utils"
dpkg-deb -f "$deb" Depends | grep -q 'libsqlite3-0' || fail "Depends lacks libsqlite3-0"
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
grep -qx './usr/bin/ferrolune' <<<"$files" || fail "usr/bin/ferrolune missing"
grep -qx './usr/libexec/ferrolune/ferrolune-serve' <<<"$files" || fail "ferrolune-serve not in libexec"
! grep -q '^./usr/bin/ferrolune-' <<<"$files" || fail "a helper is on the PATH"
for unit in ferrolune-record.service ferrolune-record.timer; do
  grep -qx "./usr/lib/systemd/user/$unit" <<<"$files" || fail "$unit not in usr/lib/systemd/user"
done
echo "package passes lintian and holds its files where Debian wants them"
