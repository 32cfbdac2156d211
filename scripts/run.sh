#!/usr/bin/env bash
# Starts the desktop window when there is a display, serve mode otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
ferrolune=./${BUILD_DIR:-build}/app/ferrolune
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$ferrolune" "$@"
fi
echo "No display: starting serve mode. Open the printed address in a browser."
exec "$ferrolune" serve "$@"
