#!/usr/bin/env bash
# The extension's tests against a real server of its own: installs the built
# extension into the server's extension folders (as `make install` does for
# users; this needs root or write access there), starts a private cluster on
# a Unix socket in a temporary folder, runs the pg_regress suite, and stops
# the server again however the run ends.
#
# usage: run_tests.sh BUILD_DIR ZELKIMPORT
#   BUILD_DIR   where the extension was built with this folder's Makefile
#   ZELKIMPORT  the command-line host, whose output the bulk test compares with
# PG_CONFIG chooses the server (default: pg_config on PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
zelkimport=$2
pg_config=${PG_CONFIG:-pg_config}
bindir=$("$pg_config" --bindir)
make=(make --no-print-directory -f "$here/Makefile" -C "$build" PG_CONFIG="$pg_config")

if ! "${make[@]}" install >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: cannot install into $("$pg_config" --sharedir)/extension without root"
    exit 77
  fi
  exit 1
fi

# initdb and postgres refuse to run as root: the server runs as Debian's
# postgres user, in a folder that user owns.
work=$(mktemp -d /tmp/zelk-pg.XXXXXX)
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(runuser -u postgres --)
  chown postgres: "$work"
fi
stop_server() {
  if [ -f "$work/data/postmaster.pid" ]; then
    "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U postgres -A trust -E UTF8 --locale=C \
  >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; exit 1; }
# No TCP at all, so the port only names the socket in this run's own folder.
if ! "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -l "$work/server.log" -w -s \
       -o "-c listen_addresses='' -c unix_socket_directories='$work' -c port=5432 \
           -c fsync=off -c max_worker_processes=16 -c max_parallel_workers=8" start; then
  cat "$work/server.log"
  exit 1
fi

"${PYTHON:-python3}" "$here/../common/make_bulk.py" --zelkimport "$zelkimport" --values 100000 \
  --out "$work/bulk.tsv"
chmod a+r "$work/bulk.tsv"

export PGHOST=$work PGPORT=5432 PGUSER=postgres
status=0
"${make[@]}" installcheck ZELK_BULK_TSV="$work/bulk.tsv" \
  EXTRA_REGRESS_OPTS="--outputdir=$build/regress" || status=$?
if [ $status -ne 0 ]; then
  cat "$build/regress/regression.diffs" 2>/dev/null || true
  tail -n 30 "$work/server.log"
fi
exit $status
