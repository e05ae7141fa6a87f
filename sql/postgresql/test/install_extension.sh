#!/usr/bin/env bash
# Installs the extension built in BUILD_DIR into the server's extension
# folders, as `make install` does for users (PG_CONFIG chooses the server).
# That needs root or write access there: without either it exits 77, which
# the tests that run it take as "skipped".
#
# usage: install_extension.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
pg_config=${PG_CONFIG:-pg_config}
if ! make --no-print-directory -f "$here/Makefile" -C "$1" PG_CONFIG="$pg_config" install >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: cannot install into $("$pg_config" --sharedir)/extension without root"
    exit 77
  fi
  exit 1
fi
