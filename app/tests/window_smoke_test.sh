#!/usr/bin/env bash
# The desktop window under a virtual X server.
#   window_smoke_test.sh SELFTEST self-test          the real window: the page loads, calls the backend
#                                                    through the bridge, receives an event from a
#                                                    worker thread, exports a report to PDF
#                                                    (SELFTEST: ferrolune-window-selftest)
#   window_smoke_test.sh FERROLUNE no-display        without a display: exit 1, pointing to serve mode
#   window_smoke_test.sh FERROLUNE screenshot OUT.png [SECONDS]
#                                                    the window after SECONDS (default 4), as a PNG
#   window_smoke_test.sh FERROLUNE home-screenshot OUT.png
#                                                    `ferrolune FOLDER` on a small made-up home
#                                                    folder: the Home view once its scan is done,
#                                                    the window alone, as a PNG (the picture the
#                                                    metainfo shows)
#   window_smoke_test.sh SELFTEST views OUTDIR      the same home folder scanned, then Home, Map,
#                                                    List, the Review and the Snapshots panels at
#                                                    980 x 640, 1200 x 800 and 1920 x 1080, each a
#                                                    PNG in OUTDIR (VIEW-WIDTHxHEIGHT.png)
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

# A home folder as a person has one, so the views have something to show.
make_home() {
  for spec in "Videos/holiday.mkv 900" "Videos/talk.webm 300" "Downloads/debian-12.iso 650" \
    "Downloads/tool.deb 40" "Pictures/2026/beach.jpg 12" "Music/album/track01.flac 35" \
    "Projects/app/node_modules/lib/index.js 60" ".cache/thumbnails/big.png 80" "Documents/report.pdf 4"; do
    read -r name megabytes <<<"$spec"
    mkdir -p "$HOME/$(dirname "$name")"
    fallocate -l "${megabytes}M" "$HOME/$name"
  done
}

case $mode in
  views)
    out=$(realpath -m "$3")
    rm -rf "$out"
    mkdir -p "$out"
    make_home
    # Larger than the largest window pictured.
    xvfb-run -a -s "-screen 0 2000x1200x24" "$bin" --screenshots "$out" "$HOME"
    python3 - "$out" <<'PY'
import os, struct, sys
views = ["home", "map", "list", "review", "snapshots"]
sizes = [(980, 640), (1200, 800), (1920, 1080)]
for view in views:
    for w, h in sizes:
        path = os.path.join(sys.argv[1], f"{view}-{w}x{h}.png")
        width, height = struct.unpack(">II", open(path, "rb").read(24)[16:24])
        # The picture is the page: its size is the window's.
        assert (width, height) == (w, h), f"{path} is {width} x {height}"
print(f"views: {len(views) * len(sizes)} pictures of the right size in {sys.argv[1]}")
PY
    ;;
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
  screenshot | home-screenshot)
    out=$(realpath -m "$3")
    wait_s=${4:-4}
    args=()
    title=Ferrolune
    if [[ $mode == home-screenshot ]]; then
      make_home
      args=("$HOME")
      title="Ferrolune — $HOME"
      wait_s=${4:-3}
    fi
    # Xvfb keeps its screen in a file (XWD format) under -fbdir; a copy is taken SECONDS after the
    # window shows (with a folder: after its title names the folder), and the window's own
    # rectangle goes to the PNG.
    mkdir "$tmp/screen"
    xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir $tmp/screen" sh -c '
      bin=$1 wait_s=$2 screen=$3 title=$4
      shift 4
      "$bin" "$@" &
      pid=$!
      id=
      for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && break
        sleep 0.1
      done
      [ -n "$id" ] || { kill "$pid"; echo "no window titled $title" >&2; exit 1; }
      sleep "$wait_s"
      xdotool getwindowgeometry --shell "$id" >"$screen/geometry"
      cp "$screen/Xvfb_screen0" "$screen/copy.xwd"
      kill "$pid"' sh "$bin" "$wait_s" "$tmp/screen" "$title" "${args[@]}"
    python3 - "$tmp/screen/copy.xwd" "$out" "$tmp/screen/geometry" <<'PY'
import os, struct, sys, zlib
xwd = open(sys.argv[1], "rb").read()
f = struct.unpack(">25I", xwd[:100])
header_size, width, height, line_bytes, colours = f[0], f[4], f[5], f[12], f[19]
# Xvfb's 24-bit screen: ZPixmap, 32 bits a pixel, least significant byte first (blue, green, red, unused).
assert f[2] == 2 and f[11] == 32 and f[7] == 0, "unexpected XWD layout"
start = header_size + 12 * colours
g = dict(line.split("=") for line in open(sys.argv[3]).read().split())
left, top = max(0, int(g["X"])), max(0, int(g["Y"]))
right, bottom = min(width, left + int(g["WIDTH"])), min(height, top + int(g["HEIGHT"]))
raw = bytearray()
for y in range(top, bottom):
    row = xwd[start + y * line_bytes + 4 * left:start + y * line_bytes + 4 * right]
    rgb = bytearray(3 * (right - left))
    rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
    raw += b"\0" + rgb
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)
open(sys.argv[2], "wb").write(png)
# The window at its size: never below its minimum of 980 x 640.
assert right - left >= 980 and bottom - top >= 640, f"window of {right - left} x {bottom - top}"
PY
    echo "screenshot: $out"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
