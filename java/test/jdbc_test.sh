#!/usr/bin/env bash
# The JDBC recipe (java/examples/DecodeColumn.java) against a real server of
# its own: a column of packed values, from the bulk tests' generator and a
# few that fail, read through Debian's PostgreSQL JDBC driver, decoded by the
# JAR, written back, and compared in the same database with the extension's
# zelk_decode. The driver speaks TCP only, so the server listens on
# 127.0.0.1 (a free port) beside its Unix socket.
#
# usage: jdbc_test.sh EXTENSION_BUILD ZELKIMPORT JAR JDBC_JAR
# PG_CONFIG chooses the server, JAVA the JVM, PYTHON the bulk generator's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sql=$here/../sql/postgresql
build=$(cd "$1" && pwd)
zelkimport=$2 jar=$3 jdbc=$4
pg_config=${PG_CONFIG:-pg_config}

"$sql/test/install_extension.sh" "$build"

work=$(mktemp -u /tmp/zelk-jdbc.XXXXXX)
trap '"$sql/test/private_server.sh" stop "$work"' EXIT
port=$("${PYTHON:-python3}" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$sql/test/private_server.sh" start "$work" -c listen_addresses=127.0.0.1 -c port="$port"

"${PYTHON:-python3}" "$here/../sql/common/make_bulk.py" --zelkimport "$zelkimport" --values 20000 \
  --out "$work/bulk.tsv"
chmod a+r "$work/bulk.tsv"

psql=("$("$pg_config" --bindir)/psql" -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U postgres -d postgres)
"${psql[@]}" <<SQL
CREATE EXTENSION zelkimport;
CREATE TABLE bulk (id int, packed text, text text, packed9 text);
COPY bulk FROM '$work/bulk.tsv';
CREATE TABLE export (id int PRIMARY KEY, payload text);
INSERT INTO export SELECT id, packed FROM bulk;
INSERT INTO export VALUES (-1, '4B64486248660000059A0127'), (-2, 'zz'), (-3, ''), (-4, NULL);
CREATE TABLE decoded (id int PRIMARY KEY, text text);
SQL

"${JAVA:-java}" -cp "$jar:$jdbc" "$here/examples/DecodeColumn.java" \
  "jdbc:postgresql://127.0.0.1:$port/postgres?user=postgres" \
  'SELECT id, payload FROM export ORDER BY id' 'INSERT INTO decoded (id, text) VALUES (?, ?)'

# Every row came back, each equal to what the extension makes of it, and the
# generated ones to what the command-line host made of them.
result=$("${psql[@]}" -A -t <<'SQL'
SELECT (SELECT count(*) FROM export) - (SELECT count(*) FROM decoded),
       (SELECT count(*) FROM export e JOIN decoded d USING (id)
          WHERE d.text IS DISTINCT FROM zelk_decode(e.payload)),
       (SELECT count(*) FROM bulk b JOIN decoded d USING (id) WHERE d.text IS DISTINCT FROM b.text),
       (SELECT count(*) FROM decoded WHERE text IS NULL);
SQL
)
echo "missing rows | differing from zelk_decode | differing from zelkimport | null: $result"
[ "$result" = "0|0|0|4" ]
