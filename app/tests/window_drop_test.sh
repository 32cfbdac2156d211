#!/usr/bin/env bash
# A folder dropped on the window from another program (a drag source offering it as a file
# manager does, text/uri-list) starts a scan of it: the window's title then names that folder.
# The real window and a real drag and drop, under a virtual X server; xdotool moves the pointer.
# HOME and the XDG folders point into a temporary folder, so nothing of the user's is touched.
#   window_drop_test.sh FERROLUNE
set -euo pipefail
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/first" "$tmp/dropped"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
# No session bus: the window is its own, whatever else runs.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus

cat >"$tmp/source.py" <<'PY'
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk

uri = GLib.filename_to_uri(sys.argv[1], None)
window = Gtk.Window(title="drag-source")
window.set_default_size(200, 200)
window.move(1000, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="folder"))
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris([uri]))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
PY

cat >"$tmp/session.sh" <<'SH'
set -u
bin=$1 tmp=$2
fail() { echo "drop: $*"; kill $(jobs -p) 2>/dev/null; exit 1; }
wait_for() {  # wait_for TITLE: up to 30 s for a visible window of that exact title
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
"$bin" "$tmp/first" >"$tmp/window.log" 2>&1 &
wait_for "Ferrolune — $tmp/first" || fail "the window did not open on the first folder: $(cat "$tmp/window.log")"
/usr/bin/python3 "$tmp/source.py" "$tmp/dropped" &
wait_for "drag-source" || fail "the drag source did not open"
sleep 0.5
# Press on the source, move over the window in steps (the drag starts past a threshold), release.
xdotool mousemove 1100 100 mousedown 1
for x in 1080 1040 1000 900 800 700 600 500; do
  xdotool mousemove "$x" 300
  sleep 0.1
done
sleep 0.5
xdotool mouseup 1
wait_for "Ferrolune — $tmp/dropped" || fail "the dropped folder was not scanned: $(xdotool search --onlyvisible --name '^Ferrolune' getwindowname)"
echo "a dropped folder was scanned"
kill $(jobs -p) 2>/dev/null
exit 0
SH

xvfb-run -a -s "-screen 0 1280x1024x24" sh "$tmp/session.sh" "$bin" "$tmp"
