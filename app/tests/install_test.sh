#!/usr/bin/env bash
# `cmake --install` of a build into a temporary prefix: the program on the PATH and its helpers in
# libexec, its desktop entry naming an installed icon, every hicolor icon at its size, the manual
# page, the metainfo and the copyright file.
#   install_test.sh BUILD_DIR APP_ID SIZE...
set -euo pipefail
build=$1
app_id=$2
shift 2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*"; exit 1; }
[[ -x $prefix/bin/ferrolune ]] || fail "bin/ferrolune missing or not executable"
[[ -x $prefix/libexec/ferrolune/ferrolune-serve ]] || fail "libexec/ferrolune/ferrolune-serve missing or not executable"
[[ ! -e $prefix/bin/ferrolune-serve && ! -e $prefix/bin/ferrolune-window ]] || fail "a helper is on the PATH"
# The installed launcher finds its helper in libexec: serve answers its own --help.
"$prefix/bin/ferrolune" serve --help | grep -q '^Usage: ferrolune serve' || fail "installed ferrolune cannot start serve"
[[ -f $prefix/share/man/man1/ferrolune.1.gz ]] || fail "manual page missing"
[[ -f $prefix/share/metainfo/$app_id.metainfo.xml ]] || fail "metainfo missing"
[[ -f $prefix/share/doc/ferrolune/copyright ]] || fail "copyright file missing"
desktop=$prefix/share/applications/$app_id.desktop
[[ -f $desktop ]] || fail "desktop entry $app_id.desktop missing"
grep -qx 'Exec=ferrolune %F' "$desktop" || fail "desktop entry does not start ferrolune on the folders given"
grep -qx 'MimeType=inode/directory;' "$desktop" || fail "desktop entry does not offer to open folders"
grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry names another icon"
grep -qx 'Type=Application' "$desktop" || fail "desktop entry is not an application"
[[ -f $prefix/share/icons/hicolor/scalable/apps/$app_id.svg ]] || fail "scalable icon missing"
for size in "$@"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -f $png ]] || fail "icon ${size}x${size} missing"
  # PNG signature, then width and height as 32-bit big-endian numbers at offsets 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ $w == "$size" && $h == "$size" ]] || fail "icon ${size}x${size} is ${w}x${h}"
done
echo "install: $(find "$prefix" -type f | wc -l) files in place"
