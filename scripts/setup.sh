#!/usr/bin/env bash
# Installs every Debian package the project needs, then the UI's npm packages. Idempotent: apt-get
# runs (after one `apt-get update`) only when a package is missing, npm ci only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The programs beside the libraries, and who calls them: clang and its sanitizer runtimes for the
# sanitizer and fuzz suites; chromium for the browser journeys; xvfb and xauth (which xvfb-run
# calls) for the window's tests; rsvg-convert (librsvg2-bin) renders the icons while building;
# setpriv and fallocate (util-linux) and zstd are used by the command-line test and the journeys;
# ncdu and gdu are the other tools whose exports the command-line test exchanges with; scdoc writes
# the manual page, which man-db renders in its test; desktop-file-utils and appstream validate the
# desktop entry and the metainfo; lintian checks the Debian package; pdftotext (poppler-utils)
# reads the PDF the window's self-test exports; btrfs-progs makes the btrfs images and trash-cli lists
# the Trash in the tests with real mounts; postgresql (initdb, pg_ctl) is the server the fleet
# catalogue's tests start; dbus-daemon (dbus-run-session) and xdotool give the
# window's launch test a session bus and find its windows, python3-gi with GTK's bindings plays the
# file manager its drop test drags a folder from; locales has the sources from which a test
# compiles a German locale; debootstrap makes the bare Debian 12 roots of scripts/check-bookworm.sh.
packages=(
  build-essential cmake ninja-build pkg-config python3 clang libclang-rt-14-dev
  libzstd-dev libsqlite3-dev libpq-dev nlohmann-json3-dev libexpected-dev libcpp-httplib-dev libbrotli-dev
  libglib2.0-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth dbus-daemon xdotool python3-gi gir1.2-gtk-3.0 librsvg2-bin util-linux zstd
  poppler-utils ncdu gdu scdoc man-db desktop-file-utils appstream lintian btrfs-progs trash-cli
  postgresql locales debootstrap
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.ferrolune-lock
  if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    echo "setup: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
    cp ui/package-lock.json "$stamp"
  fi
fi
if [[ -f tests/e2e/package-lock.json ]]; then
  stamp=tests/e2e/node_modules/.ferrolune-lock
  if [[ ! -f $stamp ]] || ! cmp -s tests/e2e/package-lock.json "$stamp"; then
    echo "setup: npm ci in tests/e2e/"
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/e2e/package-lock.json "$stamp"
  fi
fi
