#!/usr/bin/env bash
# A throw-away PostgreSQL server of one's own, for the tests and benchmarks:
# a cluster in DIR/data, listening only on a Unix socket in DIR (no TCP, so
# it meets no other server), with PG_CONFIG's binaries.
#
#   private_server.sh start DIR [-c name=value ...]   DIR must not exist yet
#   private_server.sh stop DIR                        stops it and removes DIR
#
# initdb and postgres refuse to run as root, so under root the server runs
# as Debian's postgres user, which then owns DIR.
set -euo pipefail
action=$1 dir=$2
shift 2
bindir=$("${PG_CONFIG:-pg_config}" --bindir)
as_server=()
if [ "$(id -u)" -eq 0 ]; then as_server=(runuser -u postgres --); fi

case "$action" in
  start)
    mkdir -m 755 "$dir"
    if [ ${#as_server[@]} -gt 0 ]; then chown postgres: "$dir"; fi
    "${as_server[@]}" "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    if ! "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
           -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=5432 -c fsync=off $*" \
           start; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    ;;
  stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
      "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w -s stop || true
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR [-c name=value ...]" >&2; exit 2 ;;
esac
