#!/usr/bin/env bash
# The desktop window under a virtual X server.
#   window_smoke_test.sh SELFTEST self-test          the real window: the page loads, calls the backend
#                                                    through the bridge, receives an event from a
#                                                    worker thread (SELFTEST: ferrolune-window-selftest)
#   window_smoke_test.sh FERROLUNE no-display        without a display: exit 1, pointing to serve mode
#   window_smoke_test.sh FERROLUNE screenshot OUT.png [SECONDS]
#                                                    the window after SECONDS (default 4), as a PNG
# HOME and the XDG folders point into a temporary folder, so nothing of the user's is touched.
set -euo pipefail
bin=$1
mode=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

case $mode in
  self-test)
    xvfb-run -a -s "-screen 0 1280x1024x24" "$bin"
    ;;
  no-display)
    status=0
    message=$(env -u DISPLAY "$bin" 2>&1) || status=$?
    echo "$message"
    [[ $status -eq 1 ]] || { echo "expected exit status 1, got $status"; exit 1; }
    grep -q 'ferrolune serve' <<<"$message" || { echo "the message does not name ferrolune serve"; exit 1; }
    ;;
  screenshot)
    out=$(realpath -m "$3")
    wait_s=${4:-4}
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
      '"$1" & pid=$!; sleep "$2"; import -window root "$3"; kill "$pid"' sh "$bin" "$wait_s" "$out"
    echo "screenshot: $out"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
