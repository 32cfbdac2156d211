#!/usr/bin/env bash
# The window's file chooser, opened from the Snapshots panel and answered as a person would, under a
# virtual X server: xdotool types a bare name into the save chooser (which must start in the
# documents folder and add the extension left out), the same file's name into the load chooser, and
# Escape into the report's. ferrolune-window-selftest --file-chooser then checks that the snapshot
# was saved and loaded there, as the panel says, and that the cancelled chooser changed nothing.
# A second run finds that file there and must leave it be.
# HOME and the XDG folders point into a temporary folder, so nothing of the user's is touched.
#   window_chooser_test.sh SELFTEST
set -euo pipefail
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME/Documents" "$HOME/Projects/app" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The documents folder as the desktop names it; the chooser must not open in HOME itself.
echo 'XDG_DOCUMENTS_DIR="$HOME/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf 'int main(void) { return 0; }\n' >"$HOME/Projects/app/main.c"
unset WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus
# The chooser keeps its settings (sort order, sidebar width); without a session there is no dconf.
export GSETTINGS_BACKEND=memory

cat >"$tmp/session.sh" <<'SH'
set -u
bin=$1 tmp=$2
"$bin" --file-chooser "$HOME/Projects" >"$tmp/window.log" 2>&1 &
pid=$!
# answer TITLE XDOTOOL-ARGS...: waits (up to 30 s) for the chooser titled TITLE, gives it the
# keyboard and sends it the keys.
answer() {
  title=$1
  shift
  id=
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no chooser titled $title" >&2; return 1; }
  sleep 0.5
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool "$@"
}
answer "Save a snapshot of this scan" key ctrl+a type --delay 30 chosen &&
  sleep 0.3 && xdotool key Return &&
  answer "Load a snapshot" type --delay 30 chosen.fls &&
  sleep 0.5 && xdotool key Return &&
  answer "Save the report as HTML" key Escape
wait "$pid"
status=$?
cat "$tmp/window.log"
exit $status
SH

xvfb-run -a -s "-screen 0 1280x1024x24" sh "$tmp/session.sh" "$bin" "$tmp"
# Again, with the snapshot of the first run where the typed name plus its extension would go: the
# chooser asked about "chosen" only, so the snapshot is saved as typed and that file kept.
xvfb-run -a -s "-screen 0 1280x1024x24" sh "$tmp/session.sh" "$bin" "$tmp"
[[ -f $HOME/Documents/chosen ]] || { echo "the second snapshot is not where it was typed"; exit 1; }
