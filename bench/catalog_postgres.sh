#!/usr/bin/env bash
# The history catalogue on PostgreSQL: starts a private server (initdb and pg_ctl from Debian's
# postgresql package, as nobody when run as root, on a Unix socket in a scratch folder), records a
# large scan into it (catalog_bench) and times the fleet queries (catalog_fleet_bench), then stops
# the server and removes the folder.
#   bench/catalog_postgres.sh TREE [SCRATCH]     (build with -DFERROLUNE_BENCH=ON first)
set -euo pipefail
tree=$1
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/ferrolune-pgbench-XXXXXX")
bin=/usr/lib/postgresql/15/bin
build=$(dirname "$0")/../build/bench
as_server() { if [[ $(id -u) -eq 0 ]]; then setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env sh -c "$1"; else sh -c "$1"; fi; }
[[ $(id -u) -eq 0 ]] && chown nobody:nogroup "$scratch"
trap 'as_server "$bin/pg_ctl -D $scratch/data -m fast -w stop" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
as_server "$bin/initdb -D $scratch/data -U postgres -A trust -E UTF8" >/dev/null
cat >>"$scratch/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$scratch'
shared_buffers = 512MB
CONF
as_server "$bin/pg_ctl -D $scratch/data -l $scratch/log -w start" >/dev/null
as_server "$bin/psql -h $scratch -U postgres -c 'CREATE DATABASE bench' postgres" >/dev/null
url="postgresql:///bench?host=$scratch&user=postgres"
echo "== a large scan recorded over the local socket"
"$build/catalog_bench" "$tree" 10 "$url"
as_server "$bin/psql -h $scratch -U postgres -c 'CREATE DATABASE fleet' postgres" >/dev/null
echo "== 20 hosts x 50 scans"
"$build/catalog_fleet_bench" "postgresql:///fleet?host=$scratch&user=postgres" 20 50 5000
