#!/usr/bin/env bash
# The extension's tests against a real server of its own: installs the built
# extension into the server's extension folders (as `make install` does for
# users; this needs root or write access there), starts a private server
# (private_server.sh), runs the pg_regress suite, and stops the server again
# however the run ends.
#
# usage: run_tests.sh BUILD_DIR ZELKIMPORT
#   BUILD_DIR   where the extension was built with this folder's Makefile
#   ZELKIMPORT  the command-line host, whose output the bulk test compares with
# PG_CONFIG chooses the server (default: pg_config on PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
zelkimport=$2
make=(make --no-print-directory -f "$here/Makefile" -C "$build" PG_CONFIG="${PG_CONFIG:-pg_config}")

# Its exit status (77: skipped) is this script's.
"$here/test/install_extension.sh" "$build"

work=$(mktemp -u /tmp/zelk-pg.XXXXXX)
trap '"$here/test/private_server.sh" stop "$work"' EXIT
"$here/test/private_server.sh" start "$work" -c max_worker_processes=16 -c max_parallel_workers=8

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
