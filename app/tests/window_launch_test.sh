#!/usr/bin/env bash
# `ferrolune FOLDER` as the desktop meets it, with the real window under a virtual X server:
#   - on a session bus, the first run opens the window on folder A and scans it; a second run with
#     folder B ends at once with status 0 and the open window scans B (its title names B), and no
#     second window appears;
#   - without a session bus, the second run opens a window of its own.
# HOME and the XDG folders point into a temporary folder, so nothing of the user's is touched.
#   window_launch_test.sh FERROLUNE_WINDOW
set -euo pipefail
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/A" "$tmp/B"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
echo data >"$tmp/A/file" && echo data >"$tmp/B/file"

cat >"$tmp/session.sh" <<'SH'
set -u
bin=$1 tmp=$2 mode=$3
fail() { echo "launch: $*"; kill $(jobs -p) 2>/dev/null; exit 1; }
# Waits up to 30 s for COUNT visible windows whose title is exactly TITLE.
wait_for() {
  local title=$1 count=$2
  for _ in $(seq 300); do
    [ "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l)" -eq "$count" ] && return 0
    sleep 0.1
  done
  return 1
}
"$bin" "$tmp/A" >"$tmp/first.log" 2>&1 &
first=$!
wait_for "Ferrolune — $tmp/A" 1 || fail "the first window did not scan A ($(cat "$tmp/first.log"))"
if [ "$mode" = bus ]; then
  timeout 20 "$bin" "$tmp/B" >"$tmp/second.log" 2>&1 || fail "the second run did not end with 0: $(cat "$tmp/second.log")"
  wait_for "Ferrolune — $tmp/B" 1 || fail "the open window did not take folder B"
  kill -0 "$first" 2>/dev/null || fail "the first window ended"
  [ "$(xdotool search --onlyvisible --name '^Ferrolune' | wc -l)" -eq 1 ] || fail "a second window opened"
  echo "a second run handed folder B to the open window"
else
  "$bin" "$tmp/B" >"$tmp/second.log" 2>&1 &
  wait_for "Ferrolune — $tmp/B" 1 || fail "without a bus, the second run opened no window of its own"
  wait_for "Ferrolune — $tmp/A" 1 || fail "the first window changed"
  echo "without a session bus, the second run opened a window of its own"
fi
kill $(jobs -p) 2>/dev/null
exit 0
SH

dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" sh "$tmp/session.sh" "$bin" "$tmp" bus
# No bus to reach (and none to start: a dead address keeps GLib from launching one).
DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus xvfb-run -a -s "-screen 0 1280x1024x24" sh "$tmp/session.sh" "$bin" "$tmp" no-bus
