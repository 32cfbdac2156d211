#!/usr/bin/env bash
# Starts the desktop window when there is a display, serve mode otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/app/ferrolune "$@"
fi
echo "No display: starting serve mode. Open the printed address in a browser."
exec ./build/app/ferrolune serve "$@"
