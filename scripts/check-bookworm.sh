#!/usr/bin/env bash
# Ferrolune on a bare Debian 12 as a new user meets it, in two throw-away roots made with
# `debootstrap --variant=minbase bookworm` through the apt source this machine is configured with:
#   1. build root: a clean clone of the checkout's HEAD, the README's set-up and build (`make build`,
#      which is `make run` without opening the window), the C++ suites, then `cpack -G DEB`;
#   2. install root: `apt install` of the command-line package alone (it must not bring the
#      window's libraries), `ferrolune --version`, `ferrolune scan /usr -q`, `man ferrolune`, then
#      the desktop package, whose window answers --version.
# The roots live under a temporary folder that is removed at the end; /proc, /sys and /dev are
# mounted inside a private mount namespace only, so nothing stays mounted when the check ends.
# When the apt source cannot be reached the check says so and ends with status 0 and "skipped".
#   check-bookworm.sh [--keep]     (--keep leaves the roots for a look; needs root)
# Environment: FERROLUNE_BOOKWORM_MIRROR overrides the mirror, FERROLUNE_BOOKWORM_JOBS the build's
# and the suites' parallelism (default: as make sizes them, scripts/jobs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
keep=0
[[ ${1:-} == --keep ]] && keep=1

say() { printf 'check-bookworm: %s\n' "$*"; }
fail() {
  say "FAILED: $*"
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/setup.sh installs it)"

# The Debian mirror of the configured apt sources: the first URI that serves bookworm, in either
# the one-line or the deb822 format; the security archive beside it, when there is one.
apt_uri() {
  local suite=$1
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    awk -v suite="$suite" '
      /^[[:space:]]*#/ { next }
      $1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { uri = $i; s = $(i + 1); break }
                    if (s == suite) { print uri; exit } ; next }
      $1 == "URIs:" { uri = $2 }
      $1 == "Suites:" { for (i = 2; i <= NF; i++) if ($i == suite && uri != "") { print uri; exit } }
      /^[[:space:]]*$/ { uri = "" }'
}
mirror=${FERROLUNE_BOOKWORM_MIRROR:-$(apt_uri bookworm)}
mirror=${mirror:-http://deb.debian.org/debian}
security=$(apt_uri bookworm-security)
if ! python3 - "$mirror/dists/bookworm/Release" <<'PY' 2>/dev/null; then
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=20).read(64)
PY
  say "skipped: the apt source $mirror cannot be reached, so no Debian 12 root can be made"
  exit 0
fi

jobs=${FERROLUNE_BOOKWORM_JOBS:-$(bash scripts/jobs.sh)}
work=$(mktemp -d /var/tmp/ferrolune-bookworm.XXXXXX)
log=$work/check.log
cleanup() {
  local status=$?
  if ((status != 0)); then
    say "the last lines of $log:"
    tail -n 40 "$log" | sed 's/^/  | /'
  fi
  if ((keep)); then
    say "roots kept in $work"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
start=$SECONDS
phase_start=$SECONDS
phase() {
  say "$1 ($((SECONDS - phase_start)) s)"
  phase_start=$SECONDS
}

# Runs a shell script as root inside ROOT, with /proc, /sys, /dev and a fresh /dev/shm mounted in a
# mount namespace of its own (gone with the last process in it) and a plain environment. ROOT is
# bound onto itself first, so that inside it "/" is a mount point of the mount table, as on a
# real system.
in_root() {
  local root=$1 script=$2
  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive JOBS="$jobs")
  # The host's extra certificate authorities (a proxy's, say) for npm, which fetches over https.
  [[ -f $root/etc/ferrolune-check/extra-ca.crt ]] && env+=(NODE_EXTRA_CA_CERTS=/etc/ferrolune-check/extra-ca.crt)
  unshare --mount --pid --fork --propagation private bash -c '
    set -e
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/dev/shm"
    exec chroot "$root" env -i "$@"' in_root "$root" "${env[@]}" bash -euo pipefail -c "$script" >>"$log" 2>&1
}

# A pristine minbase root, copied for each use so the install root starts as bare as the build root.
say "making a minbase bookworm root from $mirror (log: $log; jobs: $jobs)"
debootstrap --variant=minbase bookworm "$work/base" "$mirror" >>"$log" 2>&1 || fail "debootstrap did not finish"
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [[ -n $security ]] && echo "deb $security bookworm-security main"
} >"$work/base/etc/apt/sources.list"
cp /etc/resolv.conf "$work/base/etc/resolv.conf" 2>/dev/null || true
if [[ -n ${NODE_EXTRA_CA_CERTS:-} && -f $NODE_EXTRA_CA_CERTS ]]; then
  mkdir -p "$work/base/etc/ferrolune-check"
  cp "$NODE_EXTRA_CA_CERTS" "$work/base/etc/ferrolune-check/extra-ca.crt"
fi
phase "minbase root made"

cp -a "$work/base" "$work/build"
git clone -q --no-hardlinks "$repo" "$work/build/src/ferrolune"
# `make` is the one thing a bare system lacks for the README's set-up; the set-up installs the rest.
in_root "$work/build" '
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends make >/dev/null
  cd /src/ferrolune
  make build JOBS="$JOBS"
  echo "node: $(node --version) (Debian package nodejs $(dpkg-query -W -f="\${Version}" nodejs))"' || fail "the set-up and build from a clean clone failed"
grep '^node: ' "$log" | tail -n 1 | sed 's/^/check-bookworm: /'
phase "set-up and build done in the build root"

in_root "$work/build" 'cd /src/ferrolune && ctest --test-dir build -j"$JOBS" --timeout 300 --output-on-failure' ||
  fail "C++ suites failed in the build root"
grep -E 'tests passed|tests failed' "$log" | tail -n 1 | sed 's/^/check-bookworm: /'
phase "C++ suites passed"

in_root "$work/build" 'cd /src/ferrolune/build && rm -f ./*.deb && cpack -G DEB' || fail "cpack failed"
mapfile -t debs < <(ls "$work/build/src/ferrolune/build/"*.deb)
((${#debs[@]})) || fail "cpack wrote no package"
say "packages: $(for d in "${debs[@]}"; do printf '%s ' "$(basename "$d")"; done)"
phase "packages built"

cp -a "$work/base" "$work/install"
mkdir -p "$work/install/tmp/debs"
cp "${debs[@]}" "$work/install/tmp/debs/"
in_root "$work/install" '
  apt-get update -qq
  before=$(dpkg-query -W -f="\${Package}\n" | wc -l)
  apt-get install -y -qq /tmp/debs/ferrolune_*.deb >/dev/null
  echo "command-line package: $(( $(dpkg-query -W -f="\${Package}\n" | wc -l) - before )) packages installed"
  if dpkg-query -W -f="\${Package}\n" | grep -E "^lib(webkit2gtk|gtk-3)"; then
    echo "the command-line package pulled in the window libraries"; exit 1
  fi
  ferrolune --version
  ferrolune scan /usr -q
  apt-get install -y -qq --no-install-recommends man-db >/dev/null
  man ferrolune | grep -q "ferrolune scan"
  echo "man ferrolune: $(man ferrolune 2>/dev/null | wc -l) lines"
  if ls /tmp/debs/ferrolune-desktop_*.deb >/dev/null 2>&1; then
    apt-get install -y -qq /tmp/debs/ferrolune-desktop_*.deb >/dev/null
    /usr/libexec/ferrolune/ferrolune-window --version
  fi' || fail "installing or running the packages failed in the install root"
grep -E '^(command-line package|ferrolune [0-9]|man ferrolune)' "$log" | sed 's/^/check-bookworm: /'
phase "packages installed and run"

say "passed in $((SECONDS - start)) s"
