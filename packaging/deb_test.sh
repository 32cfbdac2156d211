#!/usr/bin/env bash
# The Debian packages as apt and Debian's checker see them: cpack builds them from the build tree
# into a temporary folder; lintian finds neither errors nor warnings in either; `ferrolune` holds
# the command line, serve mode and the recording service and timer, depends on SQLite and on no
# GTK or WebKitGTK library, with only `ferrolune` on the PATH and its helper in
# /usr/libexec/ferrolune; `ferrolune-desktop` holds the
# window and the desktop files and depends on `ferrolune` of the same version and on WebKitGTK.
# Both embed the page, so both copyright files name every package the page's lock file installs
# for the page itself (not its tools).
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "deb: $*"; exit 1; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack failed"; }
cli=$(ls "$out"/ferrolune_*.deb 2>/dev/null | head -n 1)
desktop=$(ls "$out"/ferrolune-desktop_*.deb 2>/dev/null | head -n 1)
[[ -n $cli ]] || fail "no ferrolune package written"
[[ -n $desktop ]] || fail "no ferrolune-desktop package written"

for deb in "$cli" "$desktop"; do
  lintian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1
  status=$?
  findings=$(grep -v 'running with root privileges' "$out/lintian.log")
  [[ $status -eq 0 && -z $findings ]] || fail "lintian on $(basename "$deb") ($status): $findings"
done

files_of() { dpkg-deb -c "$1" | awk '{print $6}'; }
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }

cli_files=$(files_of "$cli")
cli_depends=$(depends_of "$cli")
for dep in xdg-utils libglib2.0-bin libzstd1 libbrotli1 libsqlite3-0; do
  grep -qx "$dep" <<<"$cli_depends" || fail "ferrolune does not depend on $dep"
done
! grep -E '^lib(gtk-3|webkit2gtk|javascriptcoregtk|soup)' <<<"$cli_depends" ||
  fail "ferrolune depends on a desktop library"
grep -qx './usr/bin/ferrolune' <<<"$cli_files" || fail "usr/bin/ferrolune missing"
grep -qx './usr/libexec/ferrolune/ferrolune-serve' <<<"$cli_files" || fail "ferrolune-serve not in libexec"
grep -qx './usr/share/man/man1/ferrolune.1.gz' <<<"$cli_files" || fail "manual page not in ferrolune"
! grep -q '^./usr/bin/ferrolune-' <<<"$cli_files" || fail "a helper is on the PATH"
! grep -qE 'ferrolune-window|/applications/|/icons/' <<<"$cli_files" || fail "ferrolune holds desktop files"
for unit in ferrolune-record.service ferrolune-record.timer; do
  grep -qx "./usr/lib/systemd/user/$unit" <<<"$cli_files" || fail "$unit not in usr/lib/systemd/user"
done

desktop_files=$(files_of "$desktop")
version=$(dpkg-deb -f "$cli" Version)
dpkg-deb -f "$desktop" Depends | grep -q "ferrolune (= $version)" || fail "ferrolune-desktop does not depend on ferrolune $version"
grep -qx 'libwebkit2gtk-4.1-0' <<<"$(depends_of "$desktop")" || fail "ferrolune-desktop does not depend on WebKitGTK"
for f in ./usr/libexec/ferrolune/ferrolune-window ./usr/share/applications/app.ferrolune.Ferrolune.desktop \
  ./usr/share/metainfo/app.ferrolune.Ferrolune.metainfo.xml ./usr/share/doc/ferrolune-desktop/copyright; do
  grep -qx "$f" <<<"$desktop_files" || fail "ferrolune-desktop lacks $f"
done
! grep -q '^./usr/bin/' <<<"$desktop_files" || fail "ferrolune-desktop puts a program on the PATH"

page_packages=$(python3 -c '
import json, sys
lock = json.load(open(sys.argv[1]))
for path, entry in lock["packages"].items():
    if path and not entry.get("dev") and not entry.get("devOptional"):
        print(path.rsplit("node_modules/", 1)[1])' "$source_dir/ui/package-lock.json")
[[ -n $page_packages ]] || fail "the page's lock file lists no package"
for deb in "$cli" "$desktop"; do
  package=$(dpkg-deb -f "$deb" Package)
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/copyright")
  head -n 1 <<<"$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not in the machine-readable format"
  for name in $page_packages; do
    grep -qxF "Files: ui/node_modules/$name/*" <<<"$copyright" || fail "$package: the copyright file lacks $name"
  done
done
echo "both packages pass lintian and hold their files where Debian wants them"
