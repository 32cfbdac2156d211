#!/usr/bin/env bash
# The desktop window under a virtual X server.
#   window_smoke_test.sh SELFTEST self-test          the real window: the page loads, calls the backend
#                                                    through the bridge, receives an event from a
#                                                    worker thread, exports a report to PDF
#                                                    (SELFTEST: ferrolune-window-selftest)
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
    # Xvfb keeps its screen in a file (XWD format) under -fbdir; a copy is taken after SECONDS.
    mkdir "$tmp/screen"
    xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir $tmp/screen" sh -c \
      '"$1" & pid=$!; sleep "$2"; cp "$3/Xvfb_screen0" "$3/copy.xwd"; kill "$pid"' sh "$bin" "$wait_s" "$tmp/screen"
    python3 - "$tmp/screen/copy.xwd" "$out" <<'PY'
import struct, sys, zlib
xwd = open(sys.argv[1], "rb").read()
f = struct.unpack(">25I", xwd[:100])
header_size, width, height, line_bytes, colours = f[0], f[4], f[5], f[12], f[19]
# Xvfb's 24-bit screen: ZPixmap, 32 bits a pixel, least significant byte first (blue, green, red, unused).
assert f[2] == 2 and f[11] == 32 and f[7] == 0, "unexpected XWD layout"
start = header_size + 12 * colours
raw = bytearray()
for y in range(height):
    row = xwd[start + y * line_bytes:start + y * line_bytes + 4 * width]
    rgb = bytearray(3 * width)
    rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
    raw += b"\0" + rgb
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
    echo "screenshot: $out"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
